#pragma once

// In-memory stand-ins for the Accessibility, application, keyboard and clipboard ports.

#include "platform/accessibility.h"
#include "platform/application_directory.h"
#include "platform/clipboard.h"
#include "platform/keyboard_synthesizer.h"

#include <QMap>

#include <functional>
#include <vector>

namespace klarinto::testing {

struct FakeElement : AccessibilityElement {
    qint64 pid = 0;
    std::optional<AccessibilityRoleDescription> role = AccessibilityRoleDescription{accessibilityRoleTextField, {}};
    std::optional<QString> value = QString();
    std::optional<QString> selectedTextOverride; // what the selected-text read reports, when set
    std::optional<AccessibilityTextRange> selection = AccessibilityTextRange{};
    bool malformedSelection = false; // the application answers something that is no range
    AccessibilityElementStates states{true, true};
    bool settable = true;
    bool refusesWrites = false;
    // What a toolkit makes of the inserted text (a wrong length argument truncates it).
    std::function<QString(const QString &)> landedText;
    std::function<void(FakeElement &)> afterValueRead;     // lets a test change the field between reads
    std::function<void(FakeElement &)> onSelectedTextRead; // lets a test count or hang the selection reads
    std::function<void(FakeElement &)> onWrite;            // before a write lands: lets a test hang it
    QList<AccessibilityElementRef> ancestors;
    int writes = 0;
};

inline std::shared_ptr<FakeElement> fakeField(qint64 pid, const QString &value, qint64 caret)
{
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    e->value = value;
    e->selection = AccessibilityTextRange{caret, 0};
    return e;
}

class FakeAccessibility : public AccessibilityPort
{
public:
    bool trusted = true;
    QMap<qint64, AccessibilityElementRef> focused;
    AccessibilityElementRef systemFocused;
    QMap<qint64, QString> toolkits;
    QMap<qint64, bool> pasteMenuResult;
    int pasteMenuPresses = 0;

    static FakeElement &of(const AccessibilityElementRef &e) { return static_cast<FakeElement &>(*e); }

    bool isTrusted() override { return trusted; }
    AccessibilityElementRef focusedElement(qint64 pid) override { return focused.value(pid); }
    AccessibilityElementRef systemFocusedElement() override { return systemFocused; }
    std::optional<qint64> processIdentifier(const AccessibilityElementRef &e) override { return of(e).pid; }
    bool isSameElement(const AccessibilityElementRef &a, const AccessibilityElementRef &b) override { return a == b; }
    std::optional<AccessibilityRoleDescription> roleDescription(const AccessibilityElementRef &e) override
    {
        return of(e).role;
    }
    QList<AccessibilityElementRef> editableAncestors(const AccessibilityElementRef &e) override
    {
        return of(e).ancestors;
    }
    std::optional<QString> value(const AccessibilityElementRef &e) override
    {
        auto &f = of(e);
        const auto v = f.value;
        if (f.afterValueRead) f.afterValueRead(f);
        return v;
    }
    std::optional<QString> selectedText(const AccessibilityElementRef &e) override
    {
        auto &f = of(e);
        if (f.onSelectedTextRead) f.onSelectedTextRead(f);
        if (f.selectedTextOverride) return f.selectedTextOverride;
        if (!f.value || !f.selection) return std::nullopt;
        return f.value->mid(f.selection->location, f.selection->length);
    }
    AccessibilitySelectedRangeReading readSelectedRange(const AccessibilityElementRef &e) override
    {
        using R = AccessibilitySelectedRangeReading;
        const auto &f = of(e);
        if (f.malformedSelection) return {R::Status::malformed, {}};
        if (!f.selection) return {};
        return {R::Status::available, *f.selection};
    }
    AccessibilityElementStates states(const AccessibilityElementRef &e) override { return of(e).states; }
    std::optional<qint64> characterCount(const AccessibilityElementRef &e) override
    {
        auto &f = of(e);
        return f.value ? std::optional<qint64>(f.value->size()) : std::nullopt;
    }
    bool isTextSettable(const AccessibilityElementRef &e) override { return of(e).settable; }
    bool replaceText(const AccessibilityElementRef &e, AccessibilityTextRange range, const QString &text) override
    {
        auto &f = of(e);
        if (f.refusesWrites || !f.value) return false;
        if (f.onWrite) f.onWrite(f);
        ++f.writes;
        const QString landed = f.landedText && !text.isEmpty() ? f.landedText(text) : text;
        f.value->replace(range.location, range.length, landed);
        f.selection = AccessibilityTextRange{range.location + landed.size(), 0};
        return true;
    }
    bool setCaret(const AccessibilityElementRef &e, qint64 offset) override
    {
        of(e).selection = AccessibilityTextRange{offset, 0};
        return true;
    }
    QString toolkitName(qint64 pid) override { return toolkits.value(pid, QStringLiteral("GTK")); }
    std::function<void()> onPasteMenuSearch;
    bool pressPasteMenuItem(qint64 pid) override
    {
        ++pasteMenuPresses;
        if (onPasteMenuSearch) onPasteMenuSearch();
        return pasteMenuResult.value(pid, false);
    }
};

class FakeApplications : public ApplicationDirectory
{
public:
    qint64 own = 1;
    QMap<qint64, RunningApplication> running;
    std::optional<qint64> frontmost;
    QMap<QString, QStringList> filesByExecutable;
    int activations = 0;
    bool activationBringsToFront = true;

    RunningApplication &add(qint64 pid, const QString &id, quint64 startTime = 100)
    {
        running[pid] = RunningApplication{pid, startTime, id, id, QStringLiteral("/usr/bin/") + id, std::nullopt};
        return running[pid];
    }

    qint64 ownProcessIdentifier() override { return own; }
    std::optional<RunningApplication> application(qint64 pid) override
    {
        if (!running.contains(pid)) return std::nullopt;
        return running.value(pid);
    }
    std::optional<qint64> frontmostProcessIdentifier() override { return frontmost; }
    bool activate(qint64 pid) override
    {
        ++activations;
        if (activationBringsToFront && running.contains(pid)) frontmost = pid;
        return true;
    }
    QStringList filesBesideExecutable(const RunningApplication &app, const QStringList &candidates) override
    {
        QStringList present;
        for (const QString &f : filesByExecutable.value(app.executablePath))
            if (candidates.contains(f)) present << f;
        return present;
    }
};

class FakeKeyboard : public KeyboardSynthesizer
{
public:
    bool available = true;
    int heldChecksLeft = 0; // modifiers read as held this many more times
    std::vector<SyntheticShortcut> posted;
    std::function<void(SyntheticShortcut)> onPost;

    bool isAvailable() override { return available; }
    bool modifiersHeld() override
    {
        if (heldChecksLeft > 0) {
            --heldChecksLeft;
            return true;
        }
        return false;
    }
    bool press(SyntheticShortcut s) override
    {
        if (!available) return false;
        posted.push_back(s);
        return true;
    }
    bool release(SyntheticShortcut s) override
    {
        if (onPost) onPost(s);
        return available;
    }
};

class FakeClipboard : public ClipboardPort
{
public:
    // The primary selection, as a terminal without a clipboard of its own pastes it.
    std::optional<QString> primaryContents;
    quint64 primaryCount = 0;
    int primaryWrites = 0;
    quint64 primaryChangeCount() override { return primaryCount; }
    // An owner of the primary selection that never hands its text over: every read of it runs out of time.
    bool primaryOwnerHangs = false;
    int primaryReads = 0;
    QCoro::Task<SelectionTextRead> primaryText(std::chrono::milliseconds) override
    {
        ++primaryReads;
        if (primaryOwnerHangs) co_return SelectionTextRead{};
        co_return SelectionTextRead{true, primaryContents};
    }
    bool writeTransientPrimaryText(const QString &text) override { return restorePrimaryText(text); }
    bool restorePrimaryText(const std::optional<QString> &text) override
    {
        primaryContents = text;
        ++primaryCount;
        ++primaryWrites;
        return true;
    }

    quint64 count = 0;
    QList<ClipboardRepresentation> contents;
    int requests = 0;
    int writes = 0;
    std::optional<QString> primary;
    qint64 primaryOwner = 0;

    // Like a program that has not yet taken in the server time of another program's new claim:
    // that owner turns its reads away (an empty text), and the toolkit still lists the formats
    // of the owner before, until a preparation has arrived, which takes this many looks at
    // isPrepared().
    bool readsTurnedAwayUntilPrepared = false;
    int looksUntilPrepared = 0;
    bool stale = false;
    int pendingLooks = 0;
    QList<ClipboardRepresentation> earlier;

    void userCopies(const QList<ClipboardRepresentation> &r)
    {
        earlier = contents;
        contents = r;
        ++count;
        stale = readsTurnedAwayUntilPrepared;
    }
    quint64 changeCount() override { return count; }
    // An owner that never hands its formats over: every snapshot runs out of time.
    bool ownerHangs = false;
    int snapshots = 0;
    QCoro::Task<std::optional<QList<ClipboardRepresentation>>> snapshot(std::chrono::milliseconds) override
    {
        ++snapshots;
        if (ownerHangs) co_return std::nullopt;
        // A copy: QCoro's promise moves from an lvalue of another type than the task's.
        std::optional<QList<ClipboardRepresentation>> offered = stale ? earlier : contents;
        co_return offered;
    }
    bool refusesWrites = false; // another program claimed the clipboard with a later time
    int preparations = 0;
    void prepareToWrite() override
    {
        ++preparations;
        pendingLooks = looksUntilPrepared;
    }
    bool isPrepared() override
    {
        if (pendingLooks > 0) {
            --pendingLooks;
            return false;
        }
        if (preparations > 0) stale = false;
        return true;
    }
    bool write(const QList<ClipboardRepresentation> &r) override
    {
        if (refusesWrites) return false;
        contents = r;
        ++count;
        ++writes;
        return true;
    }
    bool writeTransientText(const QString &text) override
    {
        return write({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()},
                      {clipboardPasswordManagerHintType, "secret"}});
    }
    bool reachesOthers = true;
    bool reachesOtherPrograms() override { return reachesOthers; }
    int dataRequestCount() override { return requests; }
    // What a program that pastes would get.
    std::optional<QString> text()
    {
        if (stale) return QString();
        for (const auto &r : contents)
            if (r.type.startsWith(QLatin1String("text/plain"))) return QString::fromUtf8(r.data);
        return std::nullopt;
    }
    QCoro::Task<SelectionTextRead> primarySelectionText(qint64 owner, std::chrono::milliseconds) override
    {
        if (owner != primaryOwner) co_return SelectionTextRead{true, std::nullopt};
        ++primaryReads;
        if (primaryOwnerHangs) co_return SelectionTextRead{};
        co_return SelectionTextRead{true, primary};
    }
};

} // namespace klarinto::testing
