#pragma once

// The real program in the Wayland desktop of scripts/wayland-session.sh, as a user of the
// desktop's own key binding drives it: `klarinto --toggle-hands-free` starts and stops.

#include "not_accessible_itself.h"
#include "running_program.h"
#include "x11_windows.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace klarinto::testing {

// Idle while a route of the desktop is missing (a shortcut the program cannot hear itself).
inline const QString notQuiteReadyTitle = QStringLiteral("Klarinto · Nog niet helemaal klaar");

// The program's environment as a Wayland session gives it: it chooses XWayland itself. Its
// runtime folder is its own, so the compositor's socket is named by its full path.
inline void adjustToWayland(QProcessEnvironment &environment)
{
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!display.startsWith(QLatin1Char('/')))
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                           qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
}

// What the desktop's key binding runs, in the program's environment; its exit code.
inline int toggleHandsFree(const QProcessEnvironment &environment)
{
    QProcess binding;
    binding.setProcessEnvironment(environment);
    binding.setProcessChannelMode(QProcess::ForwardedChannels);
    binding.start(QStringLiteral(KLARINTO_PROGRAM), {QStringLiteral("--toggle-hands-free")});
    return binding.waitForFinished(10000) && binding.exitStatus() == QProcess::NormalExit ? binding.exitCode() : -1;
}

// A user who onboarded and uses the chord scheme (a Wayland session's default).
inline const QByteArray chordSchemeSettings = "[General]\nhasCompletedOnboarding=true\ninitialPermissionRequestVersion="
                                              "3\ndictationShortcutScheme=controlOption\n";

struct WaylandProgram : RunningProgram {
    // `asksForRemoteControl`: the program asks the desktop at start for the synthetic keys of its
    // paste route, as it does for a user (test runs skip that question with the other prompts).
    explicit WaylandProgram(const QByteArray &settings = chordSchemeSettings, bool asksForRemoteControl = false)
        : RunningProgram(settings, [asksForRemoteControl](QProcessEnvironment &environment) {
              adjustToWayland(environment);
              if (asksForRemoteControl) environment.remove(QStringLiteral("KLARINTO_SKIP_PERMISSION_PROMPTS"));
          })
    {}

    int toggle() { return toggleHandsFree(program.process().processEnvironment()); }
    bool isIdle() const
    {
        const QString title = status();
        return title == readyTitle || title == notQuiteReadyTitle;
    }
    bool isListeningHandsFree() const { return status().startsWith(handsFreeTitle); }
    // The listening overlay on XWayland: shown while the program listens, starts or processes, and
    // while it tells that the speech model is still starting.
    std::optional<xcb_window_t> overlay()
    {
        return windows.find([&](xcb_window_t window) {
            return windows.cardinal(window, "_NET_WM_PID") == std::uint32_t(program.pid()) &&
                   windows.isViewable(window) && windows.geometry(window).size() == QSize(300, 210);
        });
    }

    // Starts hands-free dictation as a user does: a toggle sent while the speech model is still
    // starting only shows the overlay's notice and starts nothing, so the user presses again once
    // the notice is gone.
    bool startHandsFree()
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!waitUntil([&] { return isListeningHandsFree() || (isIdle() && !overlay()); }, 60000)) {
                ADD_FAILURE() << "the program is not idle: " << status().toStdString();
                return false;
            }
            if (isListeningHandsFree()) return true;
            if (toggle() != 0) {
                ADD_FAILURE() << "the running program did not take the toggle";
                return false;
            }
            if (waitUntil([&] { return isListeningHandsFree(); }, 15000)) return true;
        }
        ADD_FAILURE() << "hands-free dictation never started: " << status().toStdString();
        return false;
    }

    X11Windows windows;
};

} // namespace klarinto::testing
