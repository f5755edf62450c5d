#pragma once

// The user's clipboard as a clipboard route saves it before writing and puts it back after,
// and the rule that decides whether putting it back is still right.

#include "platform/clipboard.h"

#include <QList>
#include <QString>

#include <chrono>

namespace klarinto {

struct ClipboardSnapshot {
    using Representation = ClipboardRepresentation;
    struct Item {
        QList<Representation> representations;
        bool operator==(const Item &) const = default;
    };
    QList<Item> items;
    bool operator==(const ClipboardSnapshot &) const = default;
};

// X11 selection targets that describe the transfer rather than the contents: they are
// answered by whoever owns the clipboard, and writing them back as data would be nonsense.
bool isClipboardMetaTarget(const QString &type);

// One item from the formats the clipboard offered, in their order: meta targets and formats
// without data are left out, an item without any format is left out.
ClipboardSnapshot makeClipboardSnapshot(const QList<ClipboardSnapshot::Representation> &offered);

enum class ClipboardRestoreDecision {
    restore,            // the clipboard still holds our write: put the user's contents back
    leaveNewerContents, // something else wrote since: the newer contents stay
    waitForTarget,      // the paste key went out but the target has not fetched the text yet
};

// How long a target may take to fetch the pasted text before the user's clipboard comes back
// regardless. X11 targets read the clipboard only when they handle the keystroke; restoring
// before that would paste the user's previous clipboard into the field.
inline constexpr std::chrono::milliseconds clipboardFetchGracePeriod{1500};

struct ClipboardRestoreState {
    quint64 changeCountAfterWrite = 0;
    quint64 currentChangeCount = 0;
    bool pasteKeyPosted = false;
    int dataRequestsSincePaste = 0;
    bool gracePeriodPassed = false;
    // Another program wrote since, but what it wrote is the pasted text itself.
    bool targetPutOurTextBack = false;
};

ClipboardRestoreDecision decideClipboardRestore(const ClipboardRestoreState &state);

} // namespace klarinto
