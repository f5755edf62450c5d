/*
 * Drives the text delivery services against real GTK and Qt programs on a live desktop, through
 * the one set of ports that desktop() hands to the tests. A typical test sets up a field by
 * command, waits until accessibility reports that same field as focused, runs a service, and then
 * asks the target program itself what the field holds. That last step matters: the services' own
 * report is checked against a second witness. Since clipboard, focus and keyboard belong to the
 * whole desktop, the setup commands must come before the counts and snapshots they would otherwise
 * disturb.
 */
#include <gtest/gtest.h>

#include "delivery/selected_text_services.h"
#include "delivery/text_insertion_service.h"
#include "desktop_support.h"
#include "foundation/serial_executor.h"
#include "x11_selection_owner.h"

#include <QJsonDocument>
#include <QTimer>

using namespace klarinto;
using namespace klarinto::testing;
namespace m = klarinto::insertion_messages;

namespace {

// Adjacent string literals are joined at compile time, so the directory macro has to expand to a
// string literal, not to a variable.
QString gtkTarget()
{
    return QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py");
}

// Waits, on real events, until the application's focused element is the one we asked for.
bool waitForFocus(qint64 pid, const std::function<bool(const AccessibilityElementRef &)> &isIt)
{
    // A target handles a command before accessibility necessarily shows the effect, so the element
    // is asked for again every 20 ms, for up to 5 seconds. Events are processed each round because
    // this loop blocks the main thread. The predicate is called only with an element that exists;
    // no focused element yet simply means another round, and false means the time ran out.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        if (auto e = desktop().accessibility.focusedElement(pid); e && isIt(e)) return true;
        QThread::msleep(20);
    }
    return false;
}

// Checks safety and value in the same poll, so a stale value or the previously focused field keeps
// the wait going. Give each field a distinct value before waiting: the value is what tells one
// regular field from another.
bool focusedFieldHolds(qint64 pid, const QString &value, AccessibilityFieldSafety safety)
{
    return waitForFocus(pid, [&](const AccessibilityElementRef &e) {
        return fieldSafety(desktop().accessibility, e) == safety && desktop().accessibility.value(e) == value;
    });
}

// Runs the insertion on the calling thread with a service that lives for this one call, so nothing
// carries over between insertions. Leaving out the expected text passes nullopt; passing it names
// the selected text that the insertion is meant to replace. Our own process identifier goes along
// so the service can tell this program from the target.
TextInsertionOutcome insertInto(qint64 pid, const QString &text, std::optional<QString> expected = {})
{
    TextInsertionService service(desktop().accessibility, desktop().applications);
    return service.insert(text, pid, expected, desktop().applications.ownProcessIdentifier());
}

} // namespace

TEST(DeliveryDesktop, InsertsDirectlyIntoGtkFieldsAndReadsBack)
{
    // Direct insertion goes through accessibility, so the test stops here when that is not
    // available, instead of failing later with a less telling message.
    ASSERT_TRUE(desktop().accessibility.isTrusted());
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());

    // An emoji before the caret: GTK counts it as one character, we as two UTF-16 units.
    gtk.command(QStringLiteral("set entry ") + TargetProcess::json(QStringLiteral("a\U0001F600 b")));
    gtk.command(QStringLiteral("focus entry"));
    // Position 2 counts characters: after the "a" and the emoji. In UTF-16 units the same place is
    // 3, because the emoji takes two. An insertion that mixed up the two counts would land beside
    // the emoji or split it, and the comparison below would show that.
    gtk.command(QStringLiteral("caret entry 2"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("a\U0001F600 b"), AccessibilityFieldSafety::regular));

    // The text mixes characters of one UTF-16 unit with an emoji of two, so the length of what is
    // inserted also differs between the two ways of counting.
    const QString text = QStringLiteral("\u20ac caf\u00e9 \U0001F44D");
    const TextInsertionOutcome outcome = insertInto(gtk.pid(), text);
    EXPECT_EQ(outcome.kind, TextInsertionOutcome::Kind::inserted) << outcome.message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("a\U0001F600") + text + QStringLiteral(" b"));

    gtk.command(QStringLiteral("set text ") + TargetProcess::json(QStringLiteral("de kat zit")));
    gtk.command(QStringLiteral("focus text"));
    // The end is exclusive: in "de kat zit" the positions 3, 4 and 5 hold "kat", and 6 is the
    // space after it. The expected text passed below has to match this selection.
    gtk.command(QStringLiteral("select text 3 6"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("de kat zit"), AccessibilityFieldSafety::regular));
    const TextInsertionOutcome replaced = insertInto(gtk.pid(), QStringLiteral("h\u00f6nd"), QStringLiteral("kat"));
    EXPECT_EQ(replaced.kind, TextInsertionOutcome::Kind::inserted) << replaced.message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("text")), QStringLiteral("de h\u00f6nd zit"));
}

TEST(DeliveryDesktop, ReadsAFieldFromAnExecutorWhileTheMainThreadRunsItsEvents)
{
    // The services call the port from their executors while the main thread runs its event
    // loop. The main thread must never serve the answers the port is waiting for: one answer
    // taken from under a call made that call wait for its whole time-out and fail.
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());
    gtk.command(QStringLiteral("set entry ") + TargetProcess::json(QStringLiteral("de kat zit")));
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("de kat zit"), AccessibilityFieldSafety::regular));
    // The element is looked up once, on the main thread, and copied into the task, so the loop
    // measures repeated reads of one field and not the search for the focus.
    const AccessibilityElementRef field = desktop().accessibility.focusedElement(gtk.pid());
    ASSERT_TRUE(field);

    auto executor = std::make_shared<SerialExecutor>(QStringLiteral("Reader"));
    // The task gives back the index of the first read that went wrong, or -1 after 1000 good
    // rounds. It stops at the first failure, because a call that waits for its whole time-out
    // would otherwise be repeated up to a thousand times. runToEnd keeps the main thread's events
    // running meanwhile, which is the situation under test.
    const auto firstWrongRead = runToEnd(executor->run([field] {
        for (int i = 0; i < 1000; ++i) {
            const auto value = desktop().accessibility.value(field);
            const auto range = desktop().accessibility.selectedRange(field);
            if (value != QStringLiteral("de kat zit") || !range) return i;
        }
        return -1;
    }),
                                         120000);
    // Asks only whether the task finished. A failure in round 0 still counts as a result here and
    // is caught by the next line.
    ASSERT_TRUE(firstWrongRead);
    EXPECT_EQ(*firstWrongRead, -1);
}

TEST(DeliveryDesktop, RefusesAPasswordFieldWithoutTouchingTheClipboard)
{
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());
    gtk.command(QStringLiteral("focus password"));
    // Waits on the safety alone: the value of a password field is no reliable sign that the focus
    // has arrived.
    ASSERT_TRUE(waitForFocus(gtk.pid(), [](const AccessibilityElementRef &e) {
        return fieldSafety(desktop().accessibility, e) == AccessibilityFieldSafety::secure;
    }));

    // Taken right before the attempt, so that a clipboard change during setup is not blamed on the
    // insertion.
    const quint64 before = desktop().clipboard.changeCount();
    const TextInsertionOutcome outcome = insertInto(gtk.pid(), QStringLiteral("geheim"));
    // The refusal carries no process identifier and false as its last argument, unlike the refusal
    // of a field without direct input, which carries the target's pid and true. Comparing the
    // whole outcome keeps these two cases apart.
    EXPECT_EQ(outcome, TextInsertionOutcome::unavailable(m::secureField, std::nullopt, false));
    EXPECT_EQ(gtk.value(QStringLiteral("password")), QString());
    EXPECT_EQ(desktop().clipboard.changeCount(), before);
}

TEST(DeliveryDesktop, InsertsDirectlyIntoAQtLineEditAndReadsBack)
{
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(qt.isReady());
    qt.command(QStringLiteral("set line ") + TargetProcess::json(QStringLiteral("a\U0001F600 b")));
    qt.command(QStringLiteral("focus line"));
    // The expected value below puts the text behind the emoji, so 2 counts characters here as
    // well, although Qt itself counts UTF-16 units.
    qt.command(QStringLiteral("caret line 2"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("a\U0001F600 b"), AccessibilityFieldSafety::regular));

    const QString text = QStringLiteral("\u20ac caf\u00e9 \U0001F44D");
    const TextInsertionOutcome outcome = insertInto(qt.pid(), text);
    EXPECT_EQ(outcome.kind, TextInsertionOutcome::Kind::inserted) << outcome.message.toStdString();
    EXPECT_EQ(qt.value(QStringLiteral("line")), QStringLiteral("a\U0001F600") + text + QStringLiteral(" b"));

    // A field without EditableText is left to the paste, with nothing written.
    qt.command(QStringLiteral("set pasteonly ") + TargetProcess::json(QStringLiteral("vast")));
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("vast"), AccessibilityFieldSafety::regular));
    EXPECT_EQ(insertInto(qt.pid(), QStringLiteral("x")),
              TextInsertionOutcome::unavailable(m::noDirectInput, qt.pid(), true));
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QStringLiteral("vast"));
}

TEST(DeliveryDesktop, GuardedPasteLandsInAFieldWithoutEditableTextAndRestoresTheClipboard)
{
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(gtk.isReady() && qt.isReady());
    // The Qt program owns the clipboard and the GTK program reads it, so the snapshots before and
    // after the paste come from a process that has no part in the paste. The size check makes sure
    // there are several formats to restore; with an empty clipboard the last comparison would
    // prove nothing.
    qt.command(QStringLiteral("clipboard-set"));
    const QJsonObject userFormats = formatsOnClipboard(gtk);
    ASSERT_EQ(userFormats.size(), 3) << QJsonDocument(userFormats).toJson().toStdString();

    qt.command(QStringLiteral("set pasteonly ") + TargetProcess::json(QStringLiteral("vast ")));
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("vast "), AccessibilityFieldSafety::regular));

    ClipboardRecoveryService recovery(desktop().clipboard, desktop().applications, desktop().keyboard,
                                      desktop().accessibility, desktop().clock);
    // The text and its target process are set first; pastePreparedText takes no arguments and
    // works from what was prepared.
    recovery.prepare(QStringLiteral("gedicteerde tekst \u20ac"), qt.pid());
    const auto outcome = runToEnd(recovery.pastePreparedText());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, ClipboardPasteOutcome::pasted(qt.pid())) << outcome->message.toStdString();
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QStringLiteral("vast gedicteerde tekst \u20ac"));
    EXPECT_EQ(formatsOnClipboard(gtk), userFormats);
}

TEST(DeliveryDesktop, AClipboardOwnerThatNeverAnswersNeitherFreezesTheProgramNorLosesTheUsersClipboard)
{
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(qt.isReady());
    qt.command(QStringLiteral("set pasteonly ") + TargetProcess::json(QStringLiteral("vast ")));
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("vast "), AccessibilityFieldSafety::regular));

    // Ten formats on offer, and not one answer, not even to the question which formats.
    X11SelectionOwner::Script script;
    // The script must be complete before the owner is constructed from it. With 5 seconds of
    // standstill per format, these ten would add up to 50 seconds, far beyond the gap of one
    // second allowed below.
    for (int i = 0; i < 10; ++i)
        script.formats.append({"text/x-" + QByteArray::number(i), "x", X11SelectionOwner::Reply::never});
    script.targets = X11SelectionOwner::Reply::never;
    X11SelectionOwner hung(script);
    // Read after the silent owner has claimed the selection, so its claim is already counted and
    // any further change comes from the paste.
    const quint64 before = desktop().clipboard.changeCount();

    MainThreadPulse pulse; // must keep beating while the paste waits for the owner

    ClipboardRecoveryService recovery(desktop().clipboard, desktop().applications, desktop().keyboard,
                                      desktop().accessibility, desktop().clock);
    recovery.prepare(QStringLiteral("gedicteerd"), qt.pid());
    const auto outcome = runToEnd(recovery.pastePreparedText(), 60000);
    // Ends the measurement with the paste, so the calls to the target below cannot add to the
    // longest gap.
    pulse.timer.stop();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, ClipboardPasteOutcome::failed(paste_messages::clipboardUnreadable))
        << outcome->message.toStdString();
    EXPECT_LT(pulse.longestGap, 1000); // Qt's own read stood still for 5 s per format
    // A failed paste must leave everything as it was: the same owner, the same change count, an
    // untouched field. The prepared text also stays available, so the dictation is not lost with
    // the failure.
    EXPECT_TRUE(hung.holdsTheSelection());
    EXPECT_EQ(desktop().clipboard.changeCount(), before);
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QStringLiteral("vast "));
    EXPECT_EQ(recovery.preparedText, QStringLiteral("gedicteerd"));
}

TEST(DeliveryDesktop, APasteWaitsWhileTheUserStillHoldsAlt)
{
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(qt.isReady());
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QString(), AccessibilityFieldSafety::regular));

    // From here until the key is released, use only EXPECT checks. An ASSERT that failed would
    // return from the test with Alt still held down on the desktop, and later tests would suffer
    // from it.
    fakeKey(keysym::altLeft, true);
    ClipboardRecoveryService recovery(desktop().clipboard, desktop().applications, desktop().keyboard,
                                      desktop().accessibility, desktop().clock);
    recovery.prepare(QStringLiteral("na alt"), qt.pid());
    std::optional<ClipboardPasteOutcome> outcome;
    // The paste has to run while this test goes on, so its result is stored in outcome instead of
    // being waited for. The runner is declared after outcome and recovery, and is therefore
    // destroyed before them.
    auto runner = storeResult(recovery.pastePreparedText(), &outcome);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An empty outcome means the paste is still pending. Giving up because of the held key would
    // fill it too, and so fail this check.
    EXPECT_FALSE(outcome);
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QString());
    // The timer is not restarted: the limit of 15 seconds in the next loop includes the half
    // second already spent with Alt down.
    fakeKey(keysym::altLeft, false);
    while (!outcome && timer.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, ClipboardPasteOutcome::pasted(qt.pid())) << outcome->message.toStdString();
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QStringLiteral("na alt"));
}

TEST(DeliveryDesktop, CapturesAndReplacesASelectedWordAndUndoesAnInsertion)
{
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());
    gtk.command(QStringLiteral("set entry ") + TargetProcess::json(QStringLiteral("de kat zit")));
    gtk.command(QStringLiteral("focus entry"));
    gtk.command(QStringLiteral("select entry 3 6"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("de kat zit"), AccessibilityFieldSafety::regular));
    // Undo acts only on the application in front; the window manager may not have raised it yet.
    const auto inFront = runToEnd(waitUntilFrontmost(desktop().applications, desktop().clock, gtk.pid(), {}));
    ASSERT_TRUE(inFront && *inFront);

    auto &d = desktop();
    SelectedTextClipboardCaptureService copyCapture(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    AccessibilitySelectedTextCaptureService axCapture(d.accessibility, d.applications);
    SelectedTextCaptureService capture(copyCapture, axCapture, d.applications);
    const auto captured = runToEnd(capture.capture());
    // Two things can be missing: the result, when the capture did not finish in time, or the
    // request inside it, when the capture finished without usable text. The message tells them
    // apart.
    ASSERT_TRUE(captured && captured->request) << (captured ? captured->message.toStdString() : "timed out");
    EXPECT_EQ(captured->request->selectedText, QStringLiteral("kat"));
    EXPECT_EQ(captured->request->targetProcessIdentifier, gtk.pid());

    ClipboardRecoveryService recovery(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    SelectedTextClipboardCaptureService recopy(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    // The replacement works from the captured request, which names both the old text and its
    // process, and gets a copy service of its own, separate from the one used by the capture.
    SelectedTextReplacementService replacement(recopy, recovery, d.accessibility, d.applications);
    const auto replaced = runToEnd(replacement.replace(*captured->request, QStringLiteral("poes")));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, ClipboardPasteOutcome::pasted(gtk.pid())) << replaced->message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("de poes zit"));

    // Undo takes exactly the inserted text out again.
    const auto inserted = runToEnd(insertOnExecutor(d.accessibility, d.applications, QStringLiteral(" nu"), gtk.pid(),
                                                    std::nullopt, d.applications.ownProcessIdentifier(), {}));
    ASSERT_TRUE(inserted);
    ASSERT_EQ(inserted->kind, TextInsertionOutcome::Kind::inserted) << inserted->message.toStdString();
    // The replacement left the caret behind "poes", so " nu" lands there, in front of the space
    // before "zit".
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("de poes nu zit"));
    TextUndoService undo(d.accessibility, d.applications, d.keyboard);
    // A process identifier can be reused after a program ends, so the target is identified by the
    // pid together with its start time. The insertion record comes from the outcome above, hence
    // the check that the text really was inserted.
    undo.target = TextUndoTarget{{gtk.pid(), d.applications.application(gtk.pid())->startTime}, inserted->insertion};
    const auto undone = runToEnd(undoOnExecutor(undo, d.keyboard, d.clock));
    ASSERT_TRUE(undone);
    // Two layers of optional: the outer one is empty when the undo did not finish, the inner one
    // is empty on success and otherwise holds the message.
    EXPECT_EQ(*undone, std::nullopt) << undone->value_or(QString()).toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("de poes zit"));

    // Selected with the space before it, as Control-Shift-Right does: the word is captured alone,
    // and its replacement keeps the space.
    gtk.command(QStringLiteral("select entry 2 7"));
    const auto spaced = runToEnd(capture.capture());
    ASSERT_TRUE(spaced && spaced->request) << (spaced ? spaced->message.toStdString() : "timed out");
    EXPECT_EQ(spaced->request->selectedText, QStringLiteral("poes"));
    const auto respelled = runToEnd(replacement.replace(*spaced->request, QStringLiteral("hond")));
    ASSERT_TRUE(respelled);
    EXPECT_EQ(*respelled, ClipboardPasteOutcome::pasted(gtk.pid())) << respelled->message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("de hond zit"));
}

TEST(DeliveryDesktop, ClipboardPortCountsOwnerChangesAndFetchesOfOurText)
{
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(gtk.isReady() && qt.isReady());
    auto &clipboard = desktop().clipboard;

    const quint64 start = clipboard.changeCount();
    qt.command(QStringLiteral("clipboard-set"));
    const quint64 afterOther = clipboard.changeCount();
    EXPECT_GT(afterOther, start);

    // Claimed with the time this program saw last, the write loses to the target's newer claim;
    // with fresh server time it takes the clipboard.
    clipboard.prepareToWrite();
    QElapsedTimer events;
    events.start();
    while (events.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(clipboard.writeTransientText(QStringLiteral("gedicteerd")));
    const quint64 afterOurs = clipboard.changeCount();
    EXPECT_GT(afterOurs, afterOther);
    // Nobody has asked for the text yet. After the GTK program has read it the count must have
    // grown, but by how much is left open, since one reading fetches several formats.
    EXPECT_EQ(clipboard.dataRequestCount(), 0);
    const QJsonObject seen = gtk.command(QStringLiteral("clipboard-get")).value(QStringLiteral("targets")).toObject();
    EXPECT_EQ(seen.value(QStringLiteral("UTF8_STRING")).toString(), QStringLiteral("gedicteerd"));
    // Clipboard managers are told not to keep dictated text.
    EXPECT_EQ(seen.value(clipboardPasswordManagerHintType).toString(), QStringLiteral("secret"));
    EXPECT_GT(clipboard.dataRequestCount(), 0);
    EXPECT_EQ(clipboard.changeCount(), afterOurs); // reading is no change

    // Who is who: a process identity has its start time and a name to show.
    const auto app = desktop().applications.application(qt.pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->startTime, processStartTime(qt.pid()));
    EXPECT_TRUE(app->bundleIdentifier && !app->bundleIdentifier->isEmpty());
    // This number lies above the highest process identifier Linux can give out, so no running
    // process can match it.
    EXPECT_FALSE(desktop().applications.application(999999999));
}

TEST(DeliveryDesktop, ReadsASelectionAccessibilityDoesNotShowFromThePrimarySelectionOrByCopy)
{
    // The window manager gives a newly mapped window the focus: the target is mapped last.
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(qt.isReady() && gtk.isReady());
    auto &d = desktop();
    SelectedTextClipboardCaptureService copyCapture(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    AccessibilitySelectedTextCaptureService axCapture(d.accessibility, d.applications);
    SelectedTextCaptureService capture(copyCapture, axCapture, d.applications);

    qt.command(QStringLiteral("set copyonly ") + TargetProcess::json(QStringLiteral("een woord hier")));
    qt.command(QStringLiteral("focus copyonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("een woord hier"), AccessibilityFieldSafety::regular));
    // In "een woord hier" the positions 4 to 8 hold "woord", with 9 as the exclusive end.
    qt.command(QStringLiteral("select copyonly 4 9"));
    // The capture asks the application in front; the window manager may not have raised it yet.
    const auto inFront = runToEnd(waitUntilFrontmost(d.applications, d.clock, qt.pid(), {}));
    ASSERT_TRUE(inFront && *inFront);

    // The target owns the primary selection, but its field shows no selection, so the primary
    // selection proves nothing (it may be left from a selection since undone): the word is copied.
    qt.command(QStringLiteral("clipboard-set"));
    const QJsonObject formatsBefore = formatsOnClipboard(gtk);
    const auto notFromPrimary = runToEnd(capture.capture());
    ASSERT_TRUE(notFromPrimary && notFromPrimary->request)
        << (notFromPrimary ? notFromPrimary->message.toStdString() : "");
    EXPECT_EQ(notFromPrimary->request->selectedText, QStringLiteral("woord"));
    EXPECT_EQ(formatsOnClipboard(gtk), formatsBefore);

    // Another program holds the primary selection now: the word is copied, and the user's
    // clipboard is back afterwards.
    qt.command(QStringLiteral("select copyonly 0 3"));
    qt.command(QStringLiteral("clipboard-set"));
    // Taking the primary selection leaves the field's own selection of "een" in place, so the two
    // now disagree. A capture that trusted the primary selection would return the other program's
    // text.
    gtk.command(QStringLiteral("primary-take"));
    const QJsonObject userFormats = formatsOnClipboard(gtk);
    // Read after both clipboard commands and the snapshot, so the two changes expected below are
    // those of the capture alone. The check allows more than two, but fewer would mean that the
    // copy or the restore did not happen.
    const quint64 before = d.clipboard.changeCount();
    const auto byCopy = runToEnd(capture.capture());
    ASSERT_TRUE(byCopy && byCopy->request) << (byCopy ? byCopy->message.toStdString() : "");
    EXPECT_EQ(byCopy->request->selectedText, QStringLiteral("een"));
    EXPECT_GE(d.clipboard.changeCount(), before + 2); // the target's copy, then our restore
    EXPECT_EQ(formatsOnClipboard(gtk), userFormats);
}
