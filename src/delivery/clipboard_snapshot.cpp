/*
 * Reduces the formats a clipboard offers to a snapshot worth writing back, and decides from change
 * counts and paste progress when that may happen. Both steps are pure functions over values: the
 * caller collects the state, acts on the answer and asks again after a wait.
 */
#include "delivery/clipboard_snapshot.h"

#include <QSet>

namespace klarinto {

bool isClipboardMetaTarget(const QString &type)
{
    static const QSet<QString> meta = {
        QStringLiteral("TARGETS"),
        QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),
        QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"),
        QStringLiteral("INCR"),
        QStringLiteral("ATOM_PAIR"),
        QStringLiteral("CLIPBOARD_MANAGER"),
        QStringLiteral("_QT_SELECTION"),
        QStringLiteral("_QT_CLIPBOARD_SENTINEL"),
        QStringLiteral("_QT_SELECTION_SENTINEL"),
    };
    return meta.contains(type);
}

ClipboardSnapshot makeClipboardSnapshot(const QList<ClipboardSnapshot::Representation> &offered)
{
    ClipboardSnapshot::Item item;
    for (const auto &representation : offered) {
        if (representation.data.isEmpty() || isClipboardMetaTarget(representation.type)) continue;
        item.representations.append(representation);
    }
    ClipboardSnapshot snapshot;
    if (!item.representations.isEmpty()) snapshot.items.append(item);
    return snapshot;
}

ClipboardRestoreDecision decideClipboardRestore(const ClipboardRestoreState &state)
{
    // Tested before the paste state, because a later write outranks it: with 7 after our write and
    // 8 now, the newer contents stay unless they are our own text.
    if (state.currentChangeCount != state.changeCountAfterWrite)
        return state.targetPutOurTextBack ? ClipboardRestoreDecision::restore
                                          : ClipboardRestoreDecision::leaveNewerContents;
    // Waiting needs all three conditions; without a posted key no fetch is expected, so the
    // restore is immediate.
    if (state.pasteKeyPosted && state.dataRequestsSincePaste == 0 && !state.gracePeriodPassed)
        return ClipboardRestoreDecision::waitForTarget;
    return ClipboardRestoreDecision::restore;
}

} // namespace klarinto
