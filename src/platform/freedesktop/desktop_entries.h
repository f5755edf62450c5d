#pragma once

// Desktop entries ("<id>.desktop" in the XDG application folders) and the names people know
// programs by.

#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

// The path of the desktop entry "<applicationId>.desktop" (or its lower-cased form: window
// classes are often the capitalised entry name) in `searchPaths`, or the XDG application folders
// when none are given; empty when there is none.
QString findDesktopEntry(const QString &applicationId, const QStringList &searchPaths = {});

// The value of `key` in the [Desktop Entry] group of an entry's text, in the best translation
// for `localeName` ("nl_NL.UTF-8@euro" and the like; empty: untranslated), empty when absent.
QString desktopEntryValue(const QString &entryText, const QString &key, const QString &localeName = {});

// The same read from the entry of `applicationId`, in the locale of the user's messages.
QString desktopEntryValueOf(const QString &applicationId, const QString &key, const QStringList &searchPaths = {});

// The id of the desktop entry that starts `executableName` (a file name, no folder): the first
// entry, in the folders' order, whose Exec or TryExec program has that file name. Where the desktop
// names no application id (GNOME's Wayland tells none), this is how its program is known by the
// same name as elsewhere. Empty when no entry starts it.
QString desktopEntryIdOfExecutable(const QString &executableName, const QStringList &searchPaths = {});

// The user's locale for messages as the environment names it (LC_ALL, LC_MESSAGES, LANG).
QString messagesLocaleName();

// The name of the program a process runs, from its command line and its executable's path: the
// executable's file name in full (the kernel's process name stops at 15 bytes), or the script's
// file name when the executable is an interpreter running one.
QString executableDisplayName(const QString &executablePath, const QStringList &commandLine);

} // namespace klarinto
