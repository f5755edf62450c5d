#pragma once

// The user's clipboard outlives the program. After a paste the program serves the user's own
// clipboard (it put it back); on X11 a selection dies with its owner. At quit a running clipboard
// manager takes it over (Qt hands it over through the manager's SAVE_TARGETS as its clipboard
// goes); where none runs, a small keeper process of ours serves it, from memory only, until
// another program takes the clipboard, as X11 clipboard tools do. The primary selection (the
// middle click), put back after a terminal took a dictation through it, is no clipboard manager's
// business: the keeper serves it too, until another program takes it.

#include "platform/clipboard.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace klarinto {

// The command-line switch that makes the program binary the keeper.
inline constexpr char clipboardKeeperSwitch[] = "--keep-clipboard";

// What goes from the program to its keeper, through a pipe: the clipboard's formats and the
// primary selection's, either list empty where that selection is not kept.
struct KeptSelections {
    QList<ClipboardRepresentation> clipboard;
    QList<ClipboardRepresentation> primary;
    bool operator==(const KeptSelections &) const = default;
};
QByteArray encodeKeptClipboard(const KeptSelections &kept);
std::optional<KeptSelections> decodeKeptClipboard(const QByteArray &bytes);

// Called at quit, with the Qt application still there and the event loop ended. Starts the
// program at `programPath` as a keeper when this program owns the clipboard (and no clipboard
// manager runs) or the primary selection, with contents other than a dictation on its way;
// returns once the keeper owns them (or gave up). False when a keeper was needed and did not take
// over.
bool keepOwnedClipboardAfterExit(const QString &programPath);

// The keeper's whole life: reads the contents on standard input, takes the selections, tells
// standard output, and serves them until other programs have taken both. Needs a QGuiApplication.
int runClipboardKeeper();

} // namespace klarinto
