/*
 * Runs the real permission probes against the desktop the tests run in, then takes away what each
 * one needs and expects the answer to change. The same probes object is asked before and after, so
 * a reading must reflect the present state and not an earlier one. The conditions are environment
 * variables and a property on the session bus, shared by the whole process, so the tests put them
 * back.
 */
#include "platform/freedesktop/linux_permission_probes.h"
#include "support/task_wait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace klarinto {
namespace {

template <typename T>
T await(QCoro::Task<T> task)
{
    return klarinto::test::waitOn(std::move(task));
}

void setAccessibilityBusEnabled(bool enabled)
{
    // Sets the property over D-Bus, as any desktop program could, and waits for the reply so the
    // next reading sees the change.
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    ASSERT_EQ(QDBusConnection::sessionBus().call(set).type(), QDBusMessage::ReplyMessage);
}

// One row per real probe, in the throw-away desktop (which has all three) and without what it needs.
TEST(LinuxPermissionProbes, Microphone)
{
    LinuxPermissionProbes probes;
    EXPECT_EQ(await(probes.microphoneStatus()), MicrophoneAuthorizationStatus::authorized);
    EXPECT_TRUE(await(probes.requestMicrophoneAccess()));

    qputenv("PULSE_SERVER", "unix:/nonexistent/klarinto-no-server");
    EXPECT_EQ(await(probes.microphoneStatus()), MicrophoneAuthorizationStatus::denied);
    EXPECT_FALSE(await(probes.requestMicrophoneAccess()));

    // A server that takes the connection and never answers: the reading ends at its deadline.
    QTemporaryDir dir;
    // Nothing here takes or reads the connection, so a client can connect but gets no answer.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("native"))));
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(silent.fullServerName()));
    // A short deadline of its own keeps the test from waiting out the default one.
    LinuxPermissionProbes bounded(std::chrono::milliseconds(300));
    EXPECT_EQ(await(bounded.microphoneStatus()), MicrophoneAuthorizationStatus::denied);
    qunsetenv("PULSE_SERVER");
}

TEST(LinuxPermissionProbes, AccessibilityAndItsPrompt)
{
    LinuxPermissionProbes probes;
    EXPECT_TRUE(await(probes.accessibilityTrusted(false)));
    // Switched off first, so that the prompt has something to change.
    setAccessibilityBusEnabled(false);
    EXPECT_FALSE(await(probes.accessibilityTrusted(false)));
    EXPECT_TRUE(await(probes.accessibilityTrusted(true))) << "the prompt switches accessibility on";
    EXPECT_TRUE(await(probes.accessibilityTrusted(false)));
}

TEST(LinuxPermissionProbes, InputMonitoring)
{
    LinuxPermissionProbes probes;
    EXPECT_TRUE(await(probes.listenEventPreflight()));
    EXPECT_TRUE(await(probes.requestListenEventAccess()));
    qputenv("XDG_SESSION_TYPE", "wayland");
    EXPECT_FALSE(await(probes.listenEventPreflight()));
    qputenv("XDG_SESSION_TYPE", "x11");
}

} // namespace
} // namespace klarinto
