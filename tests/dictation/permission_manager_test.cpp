#include "dictation/permission_manager.h"
#include "support/task_wait.h"

#include "fake_permission_probes.h"
#include "foundation/clock.h"
#include "support/fake_environment.h"

#include <QCoreApplication>

#include "support/row_test_name.h"

#include <gtest/gtest.h>

namespace klarinto {
namespace {

using testing::FakePermissionProbes;
using Mic = MicrophoneAuthorizationStatus;

// One case: what the probes report, whether the switch is on, and what must follow. An empty next
// and title mean there is nothing left to ask for.
struct Row {
    const char *name;
    Mic microphone;
    bool accessibility;
    bool listenEvent;
    bool assumeReady;
    std::optional<MissingPermission> next;
    std::optional<QString> title;
    // What the guided action does: the probes' calls, then each settings command tried.
    std::string action;
};

// The rows fix the order microphone, accessibility, input monitoring. In the denied row all three
// are missing, yet only the microphone is dealt with. A status of notDetermined leads to a
// request, while denied and restricted go straight to the settings commands. Two commands in one
// action mean the first was refused and the second was tried.
const Row rows[] = {
    {"all granted", Mic::authorized, true, true, false, std::nullopt, std::nullopt, ""},
    {"microphone not yet asked", Mic::notDetermined, true, true, false, MissingPermission::microphone,
     QStringLiteral("Geef microfoontoegang"), "requestMicrophone"},
    {"microphone denied opens its panel, asks nothing", Mic::denied, false, false, false, MissingPermission::microphone,
     QStringLiteral("Open microfooninstellingen"), "| gnome-control-center sound | systemsettings kcm_pulseaudio"},
    {"microphone restricted", Mic::restricted, true, true, false, MissingPermission::microphone,
     QStringLiteral("Open microfooninstellingen"), "| gnome-control-center sound | systemsettings kcm_pulseaudio"},
    {"accessibility before input monitoring", Mic::authorized, false, false, false, MissingPermission::accessibility,
     QStringLiteral("Open Toegankelijkheid"),
     "promptAccessibility | gnome-control-center universal-access | systemsettings kcm_access"},
    {"input monitoring last", Mic::authorized, true, false, false, MissingPermission::inputMonitoring,
     QStringLiteral("Meld af om X11 te kiezen"),
     "requestListenEvent | gnome-session-quit --logout | qdbus org.kde.LogoutPrompt /LogoutPrompt promptLogout"},
    {"switch: everything granted whatever the system says", Mic::denied, false, false, true, std::nullopt, std::nullopt,
     ""},
};

class GuidedPermissions : public ::testing::TestWithParam<Row>
{};

// The order matters: refresh, read the advice, then act. Acting can change what the fake probes
// report, so title and next permission are checked before it.
TEST_P(GuidedPermissions, NextMissingTitleAndAction)
{
    const Row &row = GetParam();
    FakeEnvironment environment;
    if (row.assumeReady) environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("1"));
    auto probes = std::make_shared<FakePermissionProbes>();
    // The readings are filled in before the manager exists, because its constructor already starts
    // a reading.
    probes->microphone = row.microphone;
    probes->accessibility = row.accessibility;
    probes->listenEvent = row.listenEvent;
    std::string opened;
    // A KDE desktop without GNOME's tools: the KDE command is the one that opens.
    PermissionManager manager(
        probes,
        [&](const QStringList &command) {
            // Refused commands are logged too, which makes the order of attempts visible. The
            // command {"systemsettings", "kcm_access"} adds " | systemsettings kcm_access".
            opened += " | " + command.join(QLatin1Char(' ')).toStdString();
            // Returning false reports that the command did not open anything, and the manager then
            // goes on to its next candidate.
            return command.first() == QLatin1String("systemsettings") || command.first() == QLatin1String("qdbus");
        },
        environment);
    klarinto::test::waitOn(manager.refresh());

    EXPECT_EQ(manager.nextMissingPermission(), row.next);
    EXPECT_EQ(manager.primaryActionTitle(), row.title);
    klarinto::test::waitOn(manager.performPrimaryAction());
    // Probe calls and commands are logged apart and joined here, calls first, so the text gives
    // the order within each log.
    std::string action = probes->calls + opened;
    // With no probe call the text begins with the separator's space; removing it turns " |
    // gnome-control-center sound" into the "| gnome-control-center sound" of the table.
    if (!action.empty() && action[0] == ' ') action.erase(0, 1);
    EXPECT_EQ(action, row.action);
}

INSTANTIATE_TEST_SUITE_P(PermissionManager, GuidedPermissions, ::testing::ValuesIn(rows), RowTestName());

// Both the microphone and accessibility start out missing. Granting the microphone first is what
// makes the later guided action fall to accessibility, where the fake turns to trusted after its
// prompt.
TEST(PermissionManager, PublishesReadingsAndRequests)
{
    auto probes = std::make_shared<FakePermissionProbes>();
    probes->microphone = Mic::notDetermined;
    probes->accessibility = false;
    probes->accessibilityAfterPrompt = true;
    probes->listenEvent = false;
    int accessibilityChanges = 0;
    PermissionManager manager(
        probes, [](const QStringList &) { return false; }, FakeEnvironment());
    // The refresh that reads accessibility as false must not signal, so the one change counted is
    // the step from false to true after the prompt.
    QObject::connect(&manager, &PermissionManager::accessibilityTrustedChanged, [&] { ++accessibilityChanges; });
    klarinto::test::waitOn(manager.refresh());
    EXPECT_EQ(manager.microphoneStatus(), Mic::notDetermined);

    EXPECT_TRUE(klarinto::test::waitOn(manager.requestMicrophoneAccess()));
    EXPECT_EQ(manager.microphoneStatus(), Mic::authorized) << "a request refreshes";

    // The prompt's answer is published at once, even though no settings panel could be opened.
    klarinto::test::waitOn(manager.performPrimaryAction());
    EXPECT_TRUE(manager.accessibilityTrusted());
    EXPECT_EQ(accessibilityChanges, 1);
    klarinto::test::waitOn(manager.refresh());
    EXPECT_EQ(accessibilityChanges, 1) << "no signal without a change";
    EXPECT_FALSE(manager.openListenEventSettings()) << "no command opened";
}

// GNOME 43 and 48 name themselves alike: whether the shortcut grant is asked for follows from the
// portal a reading found, and once found it stays, whatever the session set afterwards.
TEST(PermissionManager, AGnomeSessionAsksForTheShortcutGrantOnceAReadingFoundTheShortcutPortal)
{
    // The listen event reading is false in both rounds and the fake's other readings keep their
    // defaults, so the portal alone decides. Without it nothing is reported missing; with it there
    // is a grant to ask for.
    for (const bool portal : {false, true}) {
        SCOPED_TRACE(portal ? "GNOME 48" : "GNOME 43");
        auto probes = std::make_shared<FakePermissionProbes>();
        probes->listenEvent = false;
        PermissionManager manager(probes, {}, FakeEnvironment());
        // Portal flag and session are both in place before the awaited refresh, whose reading is
        // the newest and therefore the one that counts.
        probes->shortcutPortal = portal;
        DesktopSession gnome;
        gnome.wayland = gnome.x11Display = true;
        gnome.family = DesktopFamily::gnome;
        manager.setDesktopSession(gnome);
        int changes = 0;
        // Connected after setDesktopSession, so the count covers the refresh and not the change of
        // session.
        QObject::connect(&manager, &PermissionManager::listenEventTrustedChanged, [&] { ++changes; });
        klarinto::test::waitOn(manager.refresh());
        EXPECT_EQ(manager.desktopSession().shortcutPortal, portal);
        // The listen event probe stays false throughout; finding the portal is by itself a reason
        // to emit this signal.
        EXPECT_EQ(changes, portal ? 1 : 0) << "the views hear of the portal found";
        EXPECT_EQ(manager.nextMissingPermission().has_value(), portal);
        // The local session object was never told of the portal, so handing it over again would
        // wipe the finding if the manager simply took it as it is.
        manager.setDesktopSession(gnome);
        EXPECT_EQ(manager.desktopSession().shortcutPortal, portal);
    }
}

// With the switch on, listen events count as trusted although the probe says false, and the
// request must finish without touching the probes.
TEST(PermissionManager, SwitchNeverAsksForListenEvents)
{
    FakeEnvironment environment;
    environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("1"));
    auto probes = std::make_shared<FakePermissionProbes>();
    probes->listenEvent = false;
    PermissionManager manager(probes, {}, environment);
    klarinto::test::waitOn(manager.requestListenEventAccess());
    EXPECT_TRUE(manager.listenEventTrusted());
    EXPECT_EQ(probes->calls, "");

    // The value "1" turns the switch on; "true" does not.
    environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("true"));
    PermissionManager notExactlyOne(probes, {}, environment);
    EXPECT_FALSE(notExactlyOne.assumesPermissionsAreReadyForUITests());
}

TEST(PermissionManager, HasNoReadingUntilTheFirstOneFinishesAndShowsTheNewestStartedReading)
{
    FakeEnvironment environment;
    auto probes = std::make_shared<FakePermissionProbes>();
    // Held readings wait for releaseReading(), which takes their index in starting order: 0 is the
    // constructor's, 1 the later refresh's. This must be set before construction, or the first
    // reading would not be held.
    probes->holdReadings = true;
    probes->microphone = Mic::denied;
    PermissionManager manager(probes, {}, environment); // starts the first reading
    int readingChanges = 0;
    int microphoneChanges = 0;
    QObject::connect(&manager, &PermissionManager::hasReadingChanged, [&] { ++readingChanges; });
    QObject::connect(&manager, &PermissionManager::microphoneStatusChanged, [&] { ++microphoneChanges; });
    EXPECT_FALSE(manager.hasReading()) << "views must not show a denied microphone at start-up";

    probes->microphone = Mic::authorized; // the user grants it while the first reading runs
    auto second = manager.refresh();
    // Stops the test here unless both readings are waiting, since the releases below depend on
    // their indexes.
    ASSERT_EQ(probes->heldReadings(), 2);
    probes->releaseReading(1);
    klarinto::test::waitOn(second);
    EXPECT_TRUE(manager.hasReading());
    EXPECT_EQ(manager.microphoneStatus(), Mic::authorized);

    probes->releaseReading(0); // the older reading ends last: what it saw is out of date
    // The old result may still be queued. Without giving it time to arrive, the checks below would
    // pass merely because nothing had happened yet.
    VirtualClock::settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.microphoneStatus(), Mic::authorized);
    // Had the late denied reading been accepted, this would be a second change.
    EXPECT_EQ(microphoneChanges, 1);
    EXPECT_EQ(readingChanges, 1);

    // The test switch reads nothing: there is a reading from the start.
    environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("1"));
    EXPECT_TRUE(PermissionManager(probes, {}, environment).hasReading());
}

} // namespace
} // namespace klarinto
