#pragma once
// A desktop notification through the notification server of the session bus
// (org.freedesktop.Notifications). For what a launch from a desktop's key binding has to say: the
// desktop runs such a launch without a terminal and drops what it writes to standard error.

#include <QString>

#include <chrono>

namespace klarinto {

// Shows `body` under the program's name and icon. Blocks for at most `timeout` while the server
// answers, so it is for a launch that ends right after, never for the running program's main
// thread; needs an application object. False when no server took it.
bool showDesktopNotification(const QString &body, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// The same for the running program: sends the notification and returns at once, without an answer.
void postDesktopNotification(const QString &body);

} // namespace klarinto
