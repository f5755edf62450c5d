#include "platform/freedesktop/linux_permission_probes.h"

#include "foundation/clock.h"
#include "foundation/deadline.h"
#include "platform/desktop_session.h"
#include "platform/freedesktop/portal_global_shortcuts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFuture>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace klarinto {

namespace {

using std::chrono::steady_clock;

// One round of the loop, waiting no later than `deadline`; false once the deadline has passed.
bool iterateUntil(pa_mainloop *loop, steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, int(left.count())) < 0 || pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

// Blocking; runs on a worker thread. Recording is ours to do when the audio server answers: there
// is no other grant for it on Linux. Whether it has an input at all is the capture's to say ("Geen
// microfooningang beschikbaar."), not a missing grant. A server that accepts the connection and then
// says nothing does not answer.
bool audioServerAllowsRecording(std::chrono::milliseconds timeout)
{
    const steady_clock::time_point deadline = steady_clock::now() + timeout;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Klarinto");
    bool listed = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            if (!iterateUntil(loop, deadline)) break;
        if (state == PA_CONTEXT_READY) {
            pa_operation *op = pa_context_get_source_info_list(
                context, [](pa_context *, const pa_source_info *, int, void *) {}, nullptr);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                if (!iterateUntil(loop, deadline)) break;
            listed = op && pa_operation_get_state(op) == PA_OPERATION_DONE;
            if (op) pa_operation_unref(op);
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return listed;
}

struct XServerFeatures {
    bool xtest = false;
    bool xinput22 = false;
};

XServerFeatures xServerFeatures()
{
    XServerFeatures features;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
        features.xtest = xtest && xtest->present;
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(connection, &xcb_input_id);
        if (xinput && xinput->present) {
            auto *version =
                xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
            features.xinput22 =
                version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
            std::free(version);
        }
    }
    xcb_disconnect(connection);
    return features;
}

const QString a11yBus = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

bool accessibilityBusEnabled(std::chrono::milliseconds timeout)
{
    QDBusMessage get = QDBusMessage::createMethodCall(a11yBus, a11yPath, propertiesInterface, QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void switchAccessibilityOn(std::chrono::milliseconds timeout)
{
    QDBusMessage set = QDBusMessage::createMethodCall(a11yBus, a11yPath, propertiesInterface, QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, int(timeout.count()));
    // Toolkits read this when they start: programs started earlier may need a restart. gsettings
    // waits for the settings service, which may never come.
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                                  QStringLiteral("toolkit-accessibility"), QStringLiteral("true")});
    if (gsettings.waitForStarted(int(timeout.count())) && !gsettings.waitForFinished(int(timeout.count()))) {
        gsettings.kill();
        gsettings.waitForFinished(1000);
    }
}

SystemClock &probeClock()
{
    static SystemClock clock;
    return clock;
}

// Runs `work` on a worker thread; `fallback` when it has not answered within `bound` (the X
// server's connection set-up and replies have no time limit of their own). The worker may go on
// until the server answers; its late answer is dropped.
template <typename F, typename T = decltype(std::declval<F>()())>
QCoro::Task<T> onWorker(F work, std::chrono::milliseconds bound, T fallback)
{
    QFuture<T> future = QtConcurrent::run(std::move(work));
    QCoro::Task<DeadlineResult<T>> racing =
        runWithDeadline(probeClock(), bound, [future]() -> QCoro::Task<T> { co_return co_await QFuture<T>(future); });
    const DeadlineResult<T> result = co_await std::move(racing);
    co_return result.timedOut() ? fallback : *result.value;
}

} // namespace

const std::vector<QStringList> &settingsPanelCommands(SettingsPanel panel)
{
    static const std::vector<QStringList> microphone{
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("systemsettings5"), QStringLiteral("kcm_pulseaudio")},
    };
    static const std::vector<QStringList> accessibility{
        {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
        {QStringLiteral("systemsettings5"), QStringLiteral("kcm_access")},
    };
    // No settings panel grants the global shortcut: it needs an X11 session, chosen when logging
    // in. So this route is the desktop's own log-out prompt, which asks before it logs out.
    static const std::vector<QStringList> inputMonitoring{
        {QStringLiteral("gnome-session-quit"), QStringLiteral("--logout")},
        {QStringLiteral("qdbus"), QStringLiteral("org.kde.LogoutPrompt"), QStringLiteral("/LogoutPrompt"),
         QStringLiteral("promptLogout")},
        {QStringLiteral("xfce4-session-logout")},
        {QStringLiteral("mate-session-save"), QStringLiteral("--logout-dialog")},
        {QStringLiteral("cinnamon-session-quit"), QStringLiteral("--logout")},
    };
    switch (panel) {
    case SettingsPanel::microphone:
        return microphone;
    case SettingsPanel::accessibility:
        return accessibility;
    case SettingsPanel::inputMonitoring:
        return inputMonitoring;
    }
    return microphone;
}

QCoro::Task<MicrophoneAuthorizationStatus> LinuxPermissionProbes::microphoneStatus()
{
    const std::chrono::milliseconds timeout = m_timeout;
    const bool found = co_await onWorker([timeout] { return audioServerAllowsRecording(timeout); }, 2 * timeout, false);
    co_return found ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
}

QCoro::Task<bool> LinuxPermissionProbes::requestMicrophoneAccess()
{
    const MicrophoneAuthorizationStatus status = co_await microphoneStatus();
    co_return status == MicrophoneAuthorizationStatus::authorized;
}

QCoro::Task<bool> LinuxPermissionProbes::accessibilityTrusted(bool prompt)
{
    const std::chrono::milliseconds timeout = m_timeout;
    const bool trusted = co_await onWorker(
        [prompt, timeout] {
            if (prompt && !accessibilityBusEnabled(timeout)) switchAccessibilityOn(timeout);
            return accessibilityBusEnabled(timeout) && xServerFeatures().xtest;
        },
        5 * timeout, false);
    co_return trusted;
}

QCoro::Task<bool> LinuxPermissionProbes::listenEventPreflight()
{
    if (currentDesktopSession().wayland) {
        if (!m_shortcuts) co_return false;
        const bool established = co_await m_shortcuts->establish(false);
        co_return established;
    }
    if (!currentDesktopSession().x11ReachesTargetWindows()) co_return false;
    const bool available = co_await onWorker([] { return xServerFeatures().xinput22; }, 2 * m_timeout, false);
    co_return available;
}

bool LinuxPermissionProbes::shortcutPortalFound() const
{
    // A session opened: the portal is there, with our chords or still without them.
    const PortalShortcutsState state = m_shortcuts ? m_shortcuts->state() : PortalShortcutsState::unknown;
    return state == PortalShortcutsState::ready || state == PortalShortcutsState::missingShortcuts;
}

QCoro::Task<bool> LinuxPermissionProbes::requestListenEventAccess()
{
    if (currentDesktopSession().wayland && m_shortcuts) {
        const bool established = co_await m_shortcuts->establish(true);
        co_return established;
    }
    // Nothing to ask on X11: it is there or it is not.
    const bool available = co_await listenEventPreflight();
    co_return available;
}

} // namespace klarinto
