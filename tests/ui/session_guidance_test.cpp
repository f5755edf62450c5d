// What the onboarding, the status dashboard and the settings tell a user about the session they
// are in: per desktop family and per answer of the shortcut and paste probes.
#include "app/command_line.h"
#include "dictation/permission_manager.h"
#include "fake_permission_probes.h"
#include "support/fake_environment.h"
#include "support/in_memory_settings_store.h"
#include "support/row_test_name.h"
#include "support/task_wait.h"
#include "ui/menu_bar_model.h"
#include "ui/models/manual_help.h"
#include "ui/models/onboarding.h"
#include "ui/models/readiness.h"
#include "ui/models/status_dashboard.h"
#include "ui_test_inputs.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

using Scheme = DictationShortcutScheme;
using Family = DesktopFamily;

DesktopSession x11Session()
{
    return {false, true, Family::other};
}

// The second true is the X display a Wayland session has through XWayland. shortcutPortal keeps
// its default here, which for GNOME stands for a desktop without the portal; the KDE rows reach
// the portal route without setting it.
DesktopSession waylandSession(Family family)
{
    return {true, true, family};
}

// GNOME 48 and later: the desktop's portal offers global shortcuts.
DesktopSession gnome48Session()
{
    DesktopSession session = waylandSession(Family::gnome);
    session.shortcutPortal = true;
    return session;
}

// Microphone, accessibility and model are all in order here, so a reason found later can only come
// from the session, the shortcut probe, the scheme or the hotkey. The scheme and
// desktopCommandArrived keep their defaults; a test that depends on them sets them on the result.
ReadinessInputs readiness(const DesktopSession &session, bool listenEvent, bool hotkeyRunning)
{
    ReadinessInputs inputs{MicrophoneAuthorizationStatus::authorized, true, listenEvent, WhisperModelState::ready(),
                           hotkeyRunning};
    inputs.session = session;
    return inputs;
}

// Every sentence a user of these inputs can read on the dashboard and in the setup step, with the
// shortcut help unfolded.
QStringList visibleTexts(const StatusDashboardState &status, const OnboardingSetupState &setup)
{
    QStringList texts{status.statusLineText,        status.recoveryHint, status.recoveryButtonTitle,
                      status.permissionsCardDetail, setup.recoveryHint,  setup.recoveryButtonTitle,
                      setup.shortcutDetail,         setup.readinessLine, setup.chordSchemeButtonTitle};
    // Help that stays hidden is left out, so its sentences are judged only in the sessions where
    // the setup step really shows them.
    if (setup.showsListenEventHelp) {
        texts << setup.listenEventHelp.label << setup.listenEventHelp.steps << setup.listenEventHelp.closingRemark;
        texts << setup.listenEventHelp.copyText;
    }
    return texts;
}

struct SessionRow {
    std::string name;
    DesktopSession session;
    // Answer of the shortcut probe. The test hands it both to the readiness inputs and to the fake
    // probes, so the presenters and the permission manager see the same session.
    bool listenEvent;
    Scheme scheme;
    bool hotkeyRunning;
    // Empty when dictation is ready. The dashboard's readiness card must show exactly when this
    // holds a reason.
    std::optional<ReadinessReason> reason;
    StatusDashboardState::Recovery recovery;
    // Not simply the absence of a reason: with the lone hold key, or before a desktop binding has
    // run, a reason is reported while the setup step already counts as ready. The refused portal
    // and the missing X11 listener do hold the setup back.
    bool setupReady;
    // True in the two rows where the session cannot serve the lone hold key and the user has to
    // switch to the chord scheme.
    bool offersChord;
    // The one sentence that may name an X11 session: where nothing else gives what it names.
    QString allowedX11Sentence;
    // Whether a shortcut can be held down; GNOME's Wayland without the portal only toggles.
    bool holdReachable = true;
    // Whether the desktop's own key bindings have run a command of the program yet.
    bool commandArrived = true;
};

class SessionGuidance : public ::testing::TestWithParam<SessionRow>
{};

// Sends one row through the readiness check, the dashboard, the setup step and the onboarding
// wizard, and requires that they tell the same story. First come the reason and the recovery, then
// every visible sentence is searched for X11, and last the keys and the words around them are held
// against what the session can deliver.
TEST_P(SessionGuidance, NamesTheRouteOfTheSessionAndAnX11SessionOnlyWhereNothingElseWorks)
{
    const SessionRow &row = GetParam();
    StatusInputs status;
    status.readiness = readiness(row.session, row.listenEvent, row.hotkeyRunning);
    status.readiness.desktopCommandArrived = row.commandArrived;
    status.shortcuts = {row.scheme, QStringLiteral("Rechter Ctrl")};
    OnboardingInputs onboarding;
    onboarding.readiness = status.readiness;
    onboarding.shortcuts = status.shortcuts;
    // The button title comes from a PermissionManager with the same session and probe answer, and
    // is read after the refresh. The sentences searched below thus contain the title this session
    // would get, not one made up for the test.
    auto probes = std::make_shared<klarinto::testing::FakePermissionProbes>();
    probes->listenEvent = row.listenEvent;
    PermissionManager permissions(probes, {}, FakeEnvironment());
    permissions.setDesktopSession(row.session);
    test::waitOn(permissions.refresh());
    status.permissionActionTitle = onboarding.permissionActionTitle =
        permissions.primaryActionTitle().value_or(QString());

    // The scheme is set on this copy only. statusDashboardState gets readiness inputs without it
    // and has to take the scheme from status.shortcuts; otherwise the rows that differ in nothing
    // but the scheme, such as the GNOME 43 pair, could not both get their expected recovery.
    ReadinessInputs judged = status.readiness;
    judged.scheme = row.scheme;
    EXPECT_EQ(firstReadinessReason(judged), row.reason);
    EXPECT_EQ(judged.isReadyForDictation(), !row.reason.has_value());
    const StatusDashboardState dashboard = statusDashboardState(status);
    EXPECT_EQ(dashboard.showsReadinessCard, row.reason.has_value());
    EXPECT_EQ(dashboard.recovery, row.recovery);
    const OnboardingSetupState setup = onboardingSetupState(onboarding);
    EXPECT_EQ(setup.isReady, row.setupReady);
    EXPECT_EQ(setup.offersChordScheme, row.offersChord);

    for (const QString &text : visibleTexts(dashboard, setup)) {
        if (!text.contains(QLatin1String("X11"))) continue;
        // An X11 session may name itself freely; the rule is about sending Wayland users
        // elsewhere.
        if (!row.session.wayland) continue;
        // The isEmpty test is needed because every QString contains the empty string: without it,
        // a row that allows no sentence would accept any mention of X11.
        EXPECT_TRUE(!row.allowedX11Sentence.isEmpty() && text.contains(row.allowedX11Sentence)) << text.toStdString();
    }

    // The shortcut bar, the pill and the practice step offer only keys that can fire, and speak
    // of holding only where a shortcut can be held.
    InMemorySettingsStore settings;
    FakeEnvironment environment;
    klarinto::testing::RecordingOnboardingCommands commands;
    OnboardingWizard wizard(settings, environment, commands);
    // practiceStatusText is read as it stands while a dictation runs. That text joins the ones
    // checked at the end, so it too must speak of holding or letting go exactly where a shortcut
    // can be held.
    onboarding.isListeningOrStarting = true;
    wizard.setInputs(onboarding);
    // The hands-free chord, which starts and stops with a press. Where nothing can be held it has
    // to take the place of the dictation keys in the bar, the pill and the practice step.
    const QStringList toggle{QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("spatie")};
    // Before the desktop's shortcut portal has bound the chords, the bar and the pill show no key as
    // if it fired, and the bar says what to do first.
    const bool unbound = row.reason == ReadinessReason::shortcutPortal;
    if (unbound) {
        EXPECT_TRUE(dashboard.dictationKeys.isEmpty());
        EXPECT_TRUE(dashboard.handsFreeKeys.isEmpty());
        EXPECT_TRUE(dashboard.shortcutPillKeys.isEmpty());
        EXPECT_EQ(dashboard.shortcutBarHint, shortcutPortalUnboundHint(row.session));
        EXPECT_TRUE(dashboard.shortcutBarAccessibilitySummary.startsWith(dashboard.statusLineText));
    } else {
        // With no hold possible the bar has no dictation keys at all, and this goes for the
        // function scheme on GNOME 43 as well: the wizard then shows Ctrl, Alt, spatie and not the
        // hold key the user had chosen.
        EXPECT_EQ(dashboard.dictationKeys.isEmpty(), !row.holdReachable);
        if (!row.holdReachable) {
            EXPECT_EQ(dashboard.handsFreeKeys, toggle);
            EXPECT_EQ(dashboard.shortcutPillKeys, toggle);
            EXPECT_EQ(wizard.dictationKeys(), toggle);
        } else {
            EXPECT_EQ(dashboard.shortcutPillKeys, dashboard.dictationKeys);
            EXPECT_EQ(wizard.dictationKeys(), dashboard.dictationKeys);
        }
    }
    // Dutch words for holding down and letting go. The word boundary after los keeps words such as
    // losse out, but vast also matches vastgelegd. A new text with such a word counts as speaking
    // of holding, even if it means something else.
    const QRegularExpression holding(QStringLiteral("houd|vast|los\\b|ingedrukt"),
                                     QRegularExpression::CaseInsensitiveOption);
    QStringList keyTexts{wizard.practiceTitle(), wizard.practiceKeysLabel(), wizard.practiceKeysDetail(),
                         wizard.practiceFieldHint(), wizard.practiceStatusText()};
    // Before the desktop has run a command of the program, the bar promises no key: it says what to bind.
    if (row.reason == ReadinessReason::desktopBindingsUnseen) {
        // The sentence, the hint and the lines to copy must each equal the function that produces
        // them, so the dashboard and the menu bar cannot drift apart. The bar's texts stay out of
        // keyTexts here: on sway a shortcut can be held, yet the hint must not mention holding
        // until a binding has run.
        EXPECT_EQ(dashboard.shortcutBarHint, desktopBindingsUnseenHint(row.session));
        EXPECT_TRUE(dashboard.shortcutBarAccessibilitySummary.startsWith(desktopBindingsUnseenText(row.session)));
        EXPECT_EQ(dashboard.statusLineText, desktopBindingsUnseenText(row.session));
        EXPECT_EQ(dashboard.statusLineCopyLines, desktopBindingsUnseenLines(row.session));
        EXPECT_EQ(menuBarReadinessCopyLines(status.readiness), desktopBindingsUnseenLines(row.session));
        EXPECT_FALSE(dashboard.shortcutBarHint.contains(holding)) << dashboard.shortcutBarHint.toStdString();
    } else if (!unbound) {
        keyTexts << dashboard.shortcutBarHint << dashboard.shortcutBarAccessibilitySummary;
    }
    // The comparison works both ways. Where holding is possible, each of these texts must contain
    // one of the words; where it is not, none may. A text that never mentions how to use the key
    // therefore does not belong in keyTexts.
    for (const QString &text : keyTexts) EXPECT_EQ(text.contains(holding), row.holdReachable) << text.toStdString();
}

// Both sentences are looked up literally inside the visible texts, so they must match the
// presenters' wording to the letter.
const QString gnomeHold = QStringLiteral("Ingedrukt houden kan vanaf GNOME 48 of in een X11-sessie.");
const QString noBindings = QStringLiteral("Kan je desktop geen eigen sneltoetsen maken, dan hoort Klarinto de "
                                          "sneltoets alleen in een X11-sessie.");

using R = ReadinessReason;
using Recovery = StatusDashboardState::Recovery;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionGuidance,
    ::testing::Values(
        SessionRow{"x11_listening", x11Session(), true, Scheme::function, true, std::nullopt, Recovery::none, true, false, {}},
        SessionRow{"x11_without_listener", x11Session(), false, Scheme::function, false, R::inputMonitoring, Recovery::permission, false, false, {}},
        SessionRow{"kde_portal_gave_the_chords", waylandSession(Family::kde), true, Scheme::controlOption, true, std::nullopt, Recovery::none, true, false, {}},
        SessionRow{"kde_portal_with_the_lone_hold_key", waylandSession(Family::kde), true, Scheme::function, false, R::holdKeyNeedsChord, Recovery::chordScheme, true, true, {}},
        SessionRow{"kde_portal_refused", waylandSession(Family::kde), false, Scheme::controlOption, false, R::shortcutPortal, Recovery::permission, false, false, {}},
        SessionRow{"gnome48_portal", gnome48Session(), true, Scheme::controlOption, true, std::nullopt, Recovery::none, true, false, {}},
        SessionRow{"gnome48_portal_before_its_dialog", gnome48Session(), false, Scheme::controlOption, false, R::shortcutPortal, Recovery::permission, false, false, {}},
        SessionRow{"gnome43_custom_shortcut", waylandSession(Family::gnome), false, Scheme::controlOption, false, std::nullopt, Recovery::none, true, false, gnomeHold, false},
        SessionRow{"gnome43_with_the_lone_hold_key", waylandSession(Family::gnome), false, Scheme::function, false, R::holdKeyNeedsChord, Recovery::chordScheme, true, true, gnomeHold, false},
        SessionRow{"sway_bindings", waylandSession(Family::wlroots), false, Scheme::controlOption, false, std::nullopt, Recovery::none, true, false, {}},
        SessionRow{"other_wayland_desktop", waylandSession(Family::other), false, Scheme::controlOption, false, std::nullopt, Recovery::none, true, false, noBindings},
        SessionRow{"gnome43_before_its_custom_shortcut_ran", waylandSession(Family::gnome), false, Scheme::controlOption, false, R::desktopBindingsUnseen, Recovery::none, true, false, gnomeHold, false, false},
        SessionRow{"sway_before_a_binding_ran", waylandSession(Family::wlroots), false, Scheme::controlOption, false, R::desktopBindingsUnseen, Recovery::none, true, false, {}, true, false},
        SessionRow{"other_wayland_desktop_before_a_binding_ran", waylandSession(Family::other), false, Scheme::controlOption, false, R::desktopBindingsUnseen, Recovery::none, true, false, noBindings, true, false},
        SessionRow{"kde_portal_never_needs_a_binding", waylandSession(Family::kde), true, Scheme::controlOption, true, std::nullopt, Recovery::none, true, false, {}, true, false},
        SessionRow{"x11_never_needs_a_binding", x11Session(), true, Scheme::function, true, std::nullopt, Recovery::none, true, false, {}, true, false}),
    RowTestName{});
// clang-format on

// Every `klarinto --…` a help text or the bindings name must be an option the program takes, and
// sway's press and release lines must hand over the press and the release of one chord.
TEST(SessionGuidance, TheCommandsInTheTextsAreTheProgramsOwnShortcutOptions)
{
    // Gathers the texts from the sources directly instead of through a dashboard, so that a route
    // is covered even if no row of the table above shows its help.
    QStringList texts{wlrootsBindingLines()};
    for (Family family : {Family::gnome, Family::wlroots, Family::other})
        texts << desktopBindingsUnseenText(waylandSession(family));
    for (ShortcutRoute route :
         {ShortcutRoute::x11Session, ShortcutRoute::kdePortal, ShortcutRoute::gnomePortal,
          ShortcutRoute::gnomeCustomShortcut, ShortcutRoute::wlrootsBindings, ShortcutRoute::desktopBindings}) {
        const ManualHelp help = listenEventManualHelp(route);
        texts << shortcutRouteSummary(route) << help.steps << help.closingRemark << help.copyText;
    }
    const QRegularExpression command(QStringLiteral("klarinto (--[a-z-]+)"));
    QSet<QString> named;
    for (const QString &text : texts)
        for (const QRegularExpressionMatch &match : command.globalMatch(text)) {
            // The program's own parser judges the option, with the program name in front as on a
            // real command line. An option renamed in the parser but not in a text fails here.
            const CommandLine parsed = parseCommandLine({QStringLiteral("klarinto"), match.captured(1)});
            EXPECT_EQ(parsed.action, CommandLine::Action::sendShortcut) << match.captured(1).toStdString();
            named.insert(match.captured(1));
        }
    // The set drops repeats, so this counts distinct options. It also keeps the loop from passing
    // on nothing: if the pattern stopped matching, the checks inside would not run and the size
    // would be 0.
    EXPECT_EQ(named.size(), 4);

    // Sway: the press without key repeat, the release of the same chord, then the toggle.
    const QStringList lines = wlrootsBindingLines().split(QLatin1Char('\n'));
    // The lines are indexed up to 2 below, so a shorter text has to end the test here.
    ASSERT_GE(lines.size(), 3);
    // Takes what follows the last space, which is the option: from a line ending in "exec klarinto
    // --x" it parses "klarinto --x". Anything written after the option would break this.
    const auto shortcutOf = [](const QString &line) {
        return parseCommandLine({QStringLiteral("klarinto"), line.section(QLatin1Char(' '), -1)}).shortcut;
    };
    // Key repeat would otherwise send the press again and again for as long as the chord is held.
    // The next line binds the release of the same chord; a different chord there would leave a
    // started dictation without its end.
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("bindsym --no-repeat Ctrl+Alt+v exec klarinto ")));
    EXPECT_EQ(shortcutOf(lines[0]), GlobalHotkeyReport::pressed);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("bindsym --release Ctrl+Alt+v exec klarinto ")));
    EXPECT_EQ(shortcutOf(lines[1]), GlobalHotkeyReport::released);
    EXPECT_EQ(shortcutOf(lines[2]), GlobalHotkeyReport::handsFree);
}

// Shortcuts the desktop's portal has not bound yet: the main window's status line and the panel
// name the desktop that binds them.
TEST(SessionGuidance, UnboundPortalShortcutsNameTheDesktopThatBindsThem)
{
    const struct {
        DesktopSession session;
        QString sentence;
    } rows[] = {
        {gnome48Session(), QStringLiteral("GNOME heeft de sneltoetsen van Klarinto nog niet vastgelegd.")},
        {waylandSession(Family::kde),
         QStringLiteral("KDE Plasma heeft de sneltoetsen van Klarinto nog niet vastgelegd.")},
    };
    for (const auto &row : rows) {
        StatusInputs status;
        // The probe's refusal is what makes both portals count as unbound. With true instead, the
        // readiness check would no longer give the reason asserted below.
        status.readiness = readiness(row.session, false, false);
        status.shortcuts = {Scheme::controlOption, QStringLiteral("Rechter Ctrl")};
        // Another reason would bring another sentence, so the comparisons mean something only once
        // this holds.
        ASSERT_EQ(firstReadinessReason(status.readiness), ReadinessReason::shortcutPortal);
        EXPECT_EQ(statusDashboardState(status).statusLineText, row.sentence);
        // The panel gets the same readiness as the dashboard and must give the same sentence, word
        // for word.
        MenuBarModel panel;
        MenuBarInputs inputs;
        inputs.readiness = status.readiness;
        panel.setInputs(inputs);
        EXPECT_EQ(panel.readinessMessage(), row.sentence);
    }
}

// sway's lines stand apart from the sentence that leads to them, in the panel and in the main
// window, one binding a line: a view that wraps the sentence can never break a command in two, and
// the lines are copied as they stand. Once sway ran a binding, or while the panel shows a problem,
// there is nothing to copy.
TEST(SessionGuidance, SwaysBindingsAreLinesToCopyApartFromTheirSentence)
{
    ReadinessInputs unbound = readiness(waylandSession(Family::wlroots), false, false);
    // The only flag that separates this state from a working sway session; the end of the test
    // flips it back and expects the lines to disappear.
    unbound.desktopCommandArrived = false;
    StatusInputs status;
    status.readiness = unbound;
    status.shortcuts = {Scheme::controlOption, QStringLiteral("Rechter Ctrl")};
    const StatusDashboardState dashboard = statusDashboardState(status);
    MenuBarModel panel;
    MenuBarInputs inputs;
    inputs.readiness = unbound;
    panel.setInputs(inputs);
    ASSERT_TRUE(panel.showsReadinessWarning());

    for (const QString &sentence : {dashboard.statusLineText, panel.readinessMessage()}) {
        EXPECT_FALSE(sentence.contains(QLatin1String("bindsym")) || sentence.contains(QLatin1Char('\n')))
            << sentence.toStdString();
        // The colon leads the reader to the lines shown below it, which is also why the sentence
        // and the lines must appear and vanish together.
        EXPECT_TRUE(sentence.endsWith(QLatin1Char(':'))) << sentence.toStdString();
    }
    EXPECT_EQ(panel.readinessCopyLines(), dashboard.statusLineCopyLines);
    const QStringList lines = dashboard.statusLineCopyLines.split(QLatin1Char('\n'));
    // Also rules out a newline at the end of the text, since split would turn that into a fifth,
    // empty line.
    ASSERT_EQ(lines.size(), 4);
    for (const QString &line : lines) {
        EXPECT_TRUE(line.startsWith(QLatin1String("bindsym "))) << line.toStdString();
        // One command a line, so that each copied line is a complete binding by itself.
        EXPECT_EQ(line.count(QLatin1String("exec klarinto --")), 1) << line.toStdString();
    }
    // Someone who hears the summary instead of seeing the bar gets the bindings too, after the
    // sentence.
    EXPECT_TRUE(dashboard.shortcutBarAccessibilitySummary.endsWith(dashboard.statusLineCopyLines))
        << "the bar's summary leaves the lines out";

    // The error takes the place of the readiness sentence in the panel. The readiness inputs are
    // still unbound, so the panel has to drop the lines because of the error alone.
    inputs.lastError = QStringLiteral("De microfoon gaf geen geluid.");
    panel.setInputs(inputs);
    EXPECT_TRUE(panel.readinessCopyLines().isEmpty()) << "lines shown without their sentence";

    // GNOME waits for a first command here just as sway does, but its sentence has no lines to
    // copy with it.
    ReadinessInputs gnome = readiness(waylandSession(Family::gnome), false, false);
    gnome.desktopCommandArrived = false;
    EXPECT_TRUE(menuBarReadinessCopyLines(gnome).isEmpty());
    ReadinessInputs bound = unbound;
    bound.desktopCommandArrived = true;
    EXPECT_TRUE(menuBarReadinessCopyLines(bound).isEmpty());
    status.readiness = bound;
    EXPECT_TRUE(statusDashboardState(status).statusLineCopyLines.isEmpty());
}

// The guided action of the shortcut grant: the log-out prompt towards X11 in an X11 session only.
TEST(SessionGuidance, TheGuidedShortcutActionLeadsToTheLogOutPromptOnlyInAnX11Session)
{
    struct Case {
        DesktopSession session;
        // Whether the shortcut grant counts as missing. The probe refuses in all four cases, but
        // on GNOME without the portal and on sway there is no grant to ask for, so nothing is
        // missing there.
        bool missing;
        // Null where the manager must offer no action at all; it is compared as std::nullopt, not
        // as an empty title.
        const char *title;
        bool logOutPrompt;
    };
    for (const Case &c : {Case{x11Session(), true, "Meld af om X11 te kiezen", true},
                          Case{waylandSession(Family::kde), true, "Vraag sneltoetsen aan", false},
                          Case{waylandSession(Family::gnome), false, nullptr, false},
                          Case{waylandSession(Family::wlroots), false, nullptr, false}}) {
        // New probes for each case, because calls collects the requests and an earlier case would
        // otherwise show up in a later one.
        auto probes = std::make_shared<klarinto::testing::FakePermissionProbes>();
        probes->listenEvent = false;
        QStringList opened;
        // The launcher records the program name and reports success instead of starting anything,
        // so the log-out prompt can be asserted without being opened.
        PermissionManager permissions(
            probes,
            [&opened](const QStringList &command) {
                opened << command.first();
                return true;
            },
            FakeEnvironment());
        permissions.setDesktopSession(c.session);
        test::waitOn(permissions.refresh());
        EXPECT_EQ(permissions.nextMissingPermission() == MissingPermission::inputMonitoring, c.missing);
        EXPECT_EQ(permissions.primaryActionTitle(), c.title ? std::optional(QString::fromUtf8(c.title)) : std::nullopt);
        // Performed even where no title is offered: the action must then neither request the grant
        // nor open the log-out prompt.
        test::waitOn(permissions.performPrimaryAction());
        EXPECT_EQ(probes->calls.find("requestListenEvent") != std::string::npos, c.missing);
        EXPECT_EQ(opened.contains(QStringLiteral("gnome-session-quit")), c.logOutPrompt);
    }
}

// Stands in for the synthetic keyboard and its consent dialog. A test chooses the outcome in
// answer beforehand; requestConsent then makes it the state, tells the observer and returns it.
class ConsentKeyboard final : public KeyboardSynthesizer
{
public:
    bool isAvailable() override { return state == SyntheticKeysConsent::granted; }
    bool modifiersHeld() override { return false; }
    bool press(SyntheticShortcut) override { return true; }
    bool release(SyntheticShortcut) override { return true; }
    SyntheticKeysConsent consent() override { return state; }
    QCoro::Task<SyntheticKeysConsent> requestConsent() override
    {
        ++requests;
        // The state changes before the observer runs, because whoever is notified reads consent()
        // again and would otherwise still find the old answer.
        state = answer;
        // Nobody may be observing yet; calling an empty std::function throws.
        if (observer) observer();
        co_return state;
    }
    // Keeps a single observer, so a second call replaces the first. The field is public for a test
    // that has to report a change no request led to.
    void observeConsent(std::function<void()> changed) override { observer = std::move(changed); }
    std::function<void()> observer;
    SyntheticKeysConsent state = SyntheticKeysConsent::notAsked;
    SyntheticKeysConsent answer = SyntheticKeysConsent::granted;
    int requests = 0;
};

TEST(SessionGuidance, PasteConsentIsShownAndAskedForOnlyWhenNoDictationRuns)
{
    // Declared before the manager, which is handed its address: locals are destroyed in reverse
    // order, so the keyboard outlives it.
    ConsentKeyboard keyboard;
    PermissionManager permissions(std::make_shared<klarinto::testing::FakePermissionProbes>(), {}, FakeEnvironment());
    permissions.setDesktopSession(waylandSession(Family::gnome));
    permissions.setKeyboardSynthesizer(&keyboard);
    EXPECT_EQ(permissions.syntheticKeysConsent(), SyntheticKeysConsent::notAsked);

    StatusInputs inputs;
    inputs.readiness = readiness(waylandSession(Family::gnome), false, false);
    inputs.pasteConsent = permissions.syntheticKeysConsent();
    for (DictationStatus status :
         {DictationStatus::idle, DictationStatus::listening, DictationStatus::processing, DictationStatus::completed}) {
        inputs.status = status;
        const StatusDashboardState state = statusDashboardState(inputs);
        // The card stays in all four statuses and only the request button goes away. While
        // listening or processing, a consent dialog would come in the middle of a dictation.
        EXPECT_TRUE(state.showsPasteConsentCard);
        EXPECT_EQ(state.offersPasteConsentRequest,
                  status != DictationStatus::listening && status != DictationStatus::processing);
    }

    // From here the user says no. One request must reach the keyboard exactly once, and the
    // refusal leaves a button to ask again.
    keyboard.answer = SyntheticKeysConsent::refused;
    test::waitOn(permissions.requestSyntheticKeysConsent());
    EXPECT_EQ(keyboard.requests, 1);
    EXPECT_EQ(permissions.syntheticKeysConsent(), SyntheticKeysConsent::refused);
    EXPECT_EQ(pasteConsentPresentation(SyntheticKeysConsent::refused).buttonTitle, QStringLiteral("Vraag opnieuw"));

    // Granted or out of reach: nothing to press, and the dashboard keeps quiet about it.
    for (SyntheticKeysConsent consent :
         {SyntheticKeysConsent::granted, SyntheticKeysConsent::unavailable, SyntheticKeysConsent::notNeeded}) {
        inputs.pasteConsent = consent;
        inputs.status = DictationStatus::idle;
        EXPECT_FALSE(statusDashboardState(inputs).showsPasteConsentCard);
        EXPECT_TRUE(pasteConsentPresentation(consent).buttonTitle.isEmpty());
        // The presentation and the dashboard card are separate decisions: granted and unavailable
        // are still shown by the presentation, though without a button, while the card is gone for
        // all three.
        EXPECT_EQ(pasteConsentPresentation(consent).shown, consent != SyntheticKeysConsent::notNeeded);
    }
}

// The program asks the keyboard itself at start, before and beside the permission manager; the
// user's answer shows at once, whoever asked, and so does the desktop ending remote control.
TEST(SessionGuidance, TheKeyboardsConsentShowsAtOnceWhoeverAskedForIt)
{
    ConsentKeyboard keyboard;
    PermissionManager permissions(std::make_shared<klarinto::testing::FakePermissionProbes>(), {}, FakeEnvironment());
    permissions.setDesktopSession(waylandSession(Family::gnome));
    permissions.setKeyboardSynthesizer(&keyboard);
    int changes = 0;
    QObject::connect(&permissions, &PermissionManager::syntheticKeysConsentChanged, [&changes] { ++changes; });

    // Asks the keyboard directly, past the manager. The manager can learn of the answer only
    // through the observer it registered in setKeyboardSynthesizer.
    test::waitOn(keyboard.requestConsent());
    EXPECT_EQ(permissions.syntheticKeysConsent(), SyntheticKeysConsent::granted);
    EXPECT_EQ(changes, 1);
    StatusInputs inputs;
    inputs.readiness = readiness(waylandSession(Family::gnome), false, false);
    // The consent is copied into the inputs, so it has to be read after the answer; inputs filled
    // earlier would still show the card.
    inputs.pasteConsent = permissions.syntheticKeysConsent();
    EXPECT_FALSE(statusDashboardState(inputs).showsPasteConsentCard);

    // Plays the desktop ending remote control: the state falls back with no request made, and the
    // observer is called by hand. The manager must follow and signal a second time.
    keyboard.state = SyntheticKeysConsent::notAsked;
    keyboard.observer();
    EXPECT_EQ(permissions.syntheticKeysConsent(), SyntheticKeysConsent::notAsked);
    EXPECT_EQ(changes, 2);
}

TEST(SessionGuidance, WithoutXWaylandTheDashboardSaysOnceThatTheOverlayIsOff)
{
    StatusInputs inputs;
    inputs.readiness = readiness(waylandSession(Family::wlroots), false, false);
    // With an X display there is no notice. The next line takes away only that display, so the
    // notice can come from nothing else.
    EXPECT_TRUE(statusDashboardState(inputs).overlayNotice.isEmpty());
    inputs.readiness.session.x11Display = false;
    EXPECT_EQ(statusDashboardState(inputs).overlayNotice, overlayUnavailableNotice());
}

} // namespace
