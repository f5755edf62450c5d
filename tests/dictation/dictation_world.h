#pragma once
// One dictation from the press to the end of its run, for the tests of the processing run, the
// commands and the word correction: the editor in front with an empty writable field, and the
// exact style, so no language model takes part unless a test asks for it.

#include "controller_harness.h"
#include "support/hanging_call.h"
#include "support/task_wait.h"
#include "writing/safe_writing_pipeline.h"

#include <functional>

namespace klarinto::testing {

using namespace std::chrono_literals;

inline constexpr qint64 editor = 42;
inline const QString spoken = QStringLiteral("hallo wereld");

inline QString safe(const QString &raw)
{
    return SafeWritingPipeline::safeText(raw, WritingStyleLevel::exact, PersonalDictionaryEntries{});
}

struct World {
    ControllerHarness h;
    std::shared_ptr<FakeElement> field = fakeField(editor, QString(), 0);

    World()
    {
        h.accessibility.focused[editor] = field;
        h.settings.setValue(QStringLiteral("writingStyleLevel"), QStringLiteral("exact"));
    }

    void make()
    {
        h.make();
        h.controller->startAfterLaunch();
        h.settle();
    }
    FakeSpeechSession &session() { return h.session(); }

    void press()
    {
        h.pressAndListen();
        ASSERT_EQ(h.controller->status(), DictationStatus::listening);
    }
    void partial(const QString &text)
    {
        session().emitText(text);
        h.settle();
    }
    void release() { h.controller->handleHoldHotkey(false); }
    // Lets the run go on until it has ended (or `limit` of virtual time has passed).
    void runToEnd(Duration limit = 400s)
    {
        for (Duration t{}; h.controller->status() == DictationStatus::processing && t < limit; t += 50ms) {
            h.advance(50ms);
            h.settle();
        }
    }
    void dictate(const std::function<void(World &)> &whileListening = {})
    {
        press();
        if (whileListening) whileListening(*this);
        release();
        runToEnd();
    }
    QString fieldText() const { return field->value.value_or(QString()); }

    // Runs a task of the controller (a command) to its end on the virtual clock.
    template <typename T>
    test::TaskOutcome<T> drive(QCoro::Task<T> task)
    {
        test::TaskOutcome<T> outcome;
        test::record(std::move(task), &outcome);
        for (int step = 0; step < 2000 && !outcome.done(); ++step) h.advance(20ms);
        return outcome;
    }
};

using WorldStep = std::function<void(World &)>;

// The session's answer to the final transcription.
inline WorldStep finishes(const QString &text, bool keepsAudio = false)
{
    return [text, keepsAudio](World &w) {
        w.session().finishText = text;
        w.session().keepsAudio = keepsAudio;
    };
}
inline WorldStep showsPartial(const QString &text)
{
    return [text](World &w) { w.partial(text); };
}
inline WorldStep then(WorldStep first, WorldStep second)
{
    return [first, second](World &w) {
        first(w);
        second(w);
    };
}

} // namespace klarinto::testing
