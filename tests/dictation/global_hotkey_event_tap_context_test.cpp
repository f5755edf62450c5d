/*
 * Runs GlobalHotkeyEventTapContext on short key scripts, with no keyboard, tap or clock. Each step
 * becomes a KeyEvent for handle(), which answers with a verdict, reports and sometimes a hold
 * whose delay should start. The test keeps such holds and gives them back through
 * holdDelayElapsed() at a "wait", in the place of a timer. One context lives through a whole
 * script, so a step is judged by the state the steps before it left behind.
 */
#include "dictation/global_hotkey_event_tap_context.h"
#include "dictation/global_hotkey_service.h"

#include "support/row_test_name.h"

#include <gtest/gtest.h>

#include <sstream>

namespace klarinto {
namespace {

// A key script is a line of steps:
//   fn+ fn-           hold key down / up (flagsChanged of the Fn key code)
//   sp+ v+ l+ x+      key down of Space, V, L, any other key; "-" for key up
//   ^co ^cos          suffix: Control and Option held (and Shift) after the event
//   mods ^co          flagsChanged of another key, e.g. Control released ("mods") or pressed
//   wait              every scheduled hold delay elapses, oldest first
//   off               the tap is disabled by the system
// Each event step adds its verdict to `verdicts` (S swallowed, P passed).
struct Row {
    const char *name;
    DictationShortcutScheme scheme;
    const char *script;
    // One letter for each step except "wait", which is no event: "fn+ wait fn-" has three steps
    // and expects "SS". "off" does go through handle() and has its letter.
    const char *verdicts;
    // In the order given, separated by single spaces; empty when the script must report nothing.
    const char *reports;
};

constexpr auto fn = DictationShortcutScheme::function;
constexpr auto co = DictationShortcutScheme::controlOption;

// A key-up follows the verdict of its key-down. In "sp+ fn+ sp- fn-" Space went down before the
// hold key and was passed on, so its key-up passes too, giving "PSPS"; swallowing it would leave
// the program with a Space that never comes up.
const Row rows[] = {
    // The Fn scheme (the hold key on Linux).
    {"tap shorter than the delay", fn, "fn+ fn- wait", "SS", ""},
    {"held past the delay", fn, "fn+ wait fn-", "SS", "pressed released"},
    {"release without a registered press passes", fn, "fn-", "P", ""},
    {"second press does not inherit the first delay", fn, "fn+ fn- fn+ wait fn-", "SSSS", "pressed released"},
    {"space within the delay is hands-free only", fn, "fn+ sp+ wait sp- fn-", "SSSS", "handsFree"},
    {"space during a hold hands it over", fn, "fn+ wait sp+ sp- fn-", "SSSS", "pressed handsFree"},
    {"space without the hold key reaches the program", fn, "sp+ sp-", "PP", ""},
    {"space down before the hold key keeps its key-up", fn, "sp+ fn+ sp- fn-", "PSPS", ""},
    {"repeats of hold key and space report nothing", fn, "fn+ fn+ sp+ sp+ sp- fn+ fn-", "SSSSSSS", "handsFree"},
    {"repeats during a running hold", fn, "fn+ wait fn+ fn+ fn-", "SSSS", "pressed released"},
    {"V and Control-Option-Space are ordinary keys", fn, "v+^co v- sp+^co sp-", "PPPP", ""},
    {"Control-Option-L still corrects", fn, "l+^co l+^co l-", "SSS", "selectedTextCorrection"},
    {"disabled tap ends the hold; later release passes", fn, "fn+ wait off fn-", "SPP", "pressed released"},
    {"disabled tap cancels the pending delay", fn, "fn+ off wait fn-", "SPP", ""},
    // Linux: the hold key is a modifier other programs use in chords.
    {"chord within the delay starts nothing", fn, "fn+ x+ x- wait fn-", "SPPS", ""},
    {"chord after the delay abandons the dictation", fn, "fn+ wait x+ x- fn-", "SPPS", "pressed holdInterrupted"},
    {"typing during hands-free is no chord", fn, "fn+ wait sp+ sp- x+ x- fn-", "SSSPPS", "pressed handsFree"},
    {"space after a chord is still hands-free", fn, "fn+ x+ sp+ sp- fn-", "SPSSS", "handsFree"},
    // The Control-Option scheme.
    {"hold and release", co, "v+^co v-^co", "SS", "pressed released"},
    {"V without both modifiers passes", co, "v+ v-", "PP", ""},
    {"extra modifiers are not examined", co, "v+^cos v-", "SS", "pressed released"},
    {"key repeat of V", co, "v+^co v+^co v+^co v-", "SSSS", "pressed released"},
    {"Control released first reports at once; V up passes", co, "v+^co mods v-", "SPP", "pressed released"},
    {"modifier press keeps the hold", co, "v+^co mods^co v-^co", "SPS", "pressed released"},
    {"hands-free toggle swallows repeat and key-up", co, "sp+^co sp+^co sp-", "SSS", "handsFree"},
    {"hands-free key-up without press passes", co, "sp-^co l-^co", "PP", ""},
    {"correction once per press", co, "l+^co l- l+^co l-", "SSSS", "selectedTextCorrection selectedTextCorrection"},
    {"modifier release forgets a toggle", co, "l+^co mods l-", "SPP", "selectedTextCorrection"},
    {"hold key means nothing here", co, "fn+ wait fn-", "PP", ""},
    {"disabled tap while holding, then works again", co, "v+^co off v-^co v+^co", "SPPS", "pressed released pressed"},
};

// These words are compared with the reports column of the rows, so a change here has to be made
// there as well.
const char *name(GlobalHotkeyReport r)
{
    switch (r) {
    case GlobalHotkeyReport::pressed:
        return "pressed";
    case GlobalHotkeyReport::released:
        return "released";
    case GlobalHotkeyReport::handsFree:
        return "handsFree";
    case GlobalHotkeyReport::selectedTextCorrection:
        return "selectedTextCorrection";
    case GlobalHotkeyReport::holdInterrupted:
        return "holdInterrupted";
    }
    // Reached only by a value outside the cases above. With no default in the switch, a compiler
    // can warn when a new report has no case.
    return "?";
}

KeyEvent parseEvent(const std::string &step)
{
    const auto caret = step.find('^');
    // Without a caret, find() gives npos and substr() takes the whole step. "v+^cos" splits into
    // the key "v+" and the modifiers "cos".
    const std::string key = step.substr(0, caret);
    const std::string mods = caret == std::string::npos ? "" : step.substr(caret + 1);
    KeyEvent event;
    if (mods.find("co") != std::string::npos) event.flags |= hotkey_flag::control | hotkey_flag::option;
    if (mods.find('s') != std::string::npos) event.flags |= 0x20000; // Shift
    // Has to come before the direction is read: "mods" has no sign at its end, and its "s" would
    // be taken for one. With no suffix the flags stay clear, which is how a script lets go of both
    // modifiers.
    if (key == "mods") {
        event.type = KeyEventType::flagsChanged;
        return event;
    }
    // back() needs a key that is not empty, so a step must not begin with its caret.
    const char direction = key.back();
    const std::string base = key.substr(0, key.size() - 1);
    if (base == "fn") {
        event.type = KeyEventType::flagsChanged;
        event.keyCode = hotkey_key::function;
        // The hold key sends flagsChanged both ways, so this flag is the sole difference between
        // down and up.
        if (direction == '+') event.flags |= hotkey_flag::secondaryFunction;
        return event;
    }
    event.type = direction == '+' ? KeyEventType::keyDown : KeyEventType::keyUp;
    // Any other base falls through to the key code "other". That is how "x" works, but a misspelt
    // key in a script also ends up here.
    event.keyCode = base == "sp"  ? hotkey_key::space
                    : base == "v" ? hotkey_key::v
                    : base == "l" ? hotkey_key::l
                                  : hotkey_key::other;
    return event;
}

class KeyScripts : public ::testing::TestWithParam<Row>
{};

TEST_P(KeyScripts, GiveVerdictsAndReports)
{
    const Row &row = GetParam();
    // Takes the service's own configurations, so the scripts run against the chords the service
    // defines.
    GlobalHotkeyEventTapContext context(row.scheme, GlobalHotkeyService::holdConfiguration(),
                                        GlobalHotkeyService::handsFreeConfiguration(),
                                        GlobalHotkeyService::selectedTextCorrectionConfiguration());
    std::string verdicts, reports;
    std::vector<std::uint64_t> scheduled;
    // Puts a space before each report but the first, the same form as the reports column.
    auto note = [&](const std::vector<GlobalHotkeyReport> &rs) {
        for (auto r : rs) reports += (reports.empty() ? "" : " ") + std::string(name(r));
    };

    std::istringstream steps(row.script);
    for (std::string step; steps >> step;) {
        if (step == "wait") {
            // The list is emptied as it is taken, so a hold elapses once. In "fn+ fn- fn+ wait
            // fn-" the holds of both presses come back here, and the first one, already released,
            // must stay silent: one "pressed" is expected, not two.
            for (auto hold : std::exchange(scheduled, {})) note(context.holdDelayElapsed(hold));
            continue;
        }
        const KeyEvent event = step == "off" ? KeyEvent{KeyEventType::tapDisabledByTimeout} : parseEvent(step);
        const GlobalHotkeyEventOutcome outcome = context.handle(event);
        verdicts += outcome.verdict == KeyEventVerdict::swallow ? 'S' : 'P';
        // Keeps the number that identifies this press. The context needs it back to tell a current
        // delay from an outdated one.
        if (outcome.scheduledHold) scheduled.push_back(*outcome.scheduledHold);
        note(outcome.reports);
    }
    EXPECT_EQ(verdicts, row.verdicts);
    EXPECT_EQ(reports, row.reports);
}

INSTANTIATE_TEST_SUITE_P(GlobalHotkey, KeyScripts, ::testing::ValuesIn(rows), RowTestName());

} // namespace
} // namespace klarinto
