#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace klarinto {

// Which file dialogs the program's open and save dialogs show. Qt's own platform themes offer no
// native file dialog outside a sandbox, so without help every dialog would be Qt's own. The XDG
// desktop portal's file chooser is the desktop's own dialog (GNOME's, KDE's, …) and needs no change
// of the program's palette or fonts; it serves wherever it answers on the session bus, Qt's own
// dialog everywhere else.

// The version of the portal's file chooser on the session bus, or 0 when none answers within
// `timeout`. Starts the portal service when the bus can activate it. Blocks the calling thread.
unsigned fileChooserPortalVersion(std::chrono::milliseconds timeout);

// The platform theme that gives the portal's dialogs, or nothing when Qt's own dialogs stay: a
// theme the user asked for (QT_QPA_PLATFORMTHEME) is never overridden.
std::optional<QByteArray> platformThemeForFileDialogs(const QByteArray &requestedTheme, unsigned portalVersion);

// Sets the platform theme for the file dialogs; call before the application object exists. The
// portal is asked for at most a second, once, at start.
void chooseFileDialogs();

} // namespace klarinto
