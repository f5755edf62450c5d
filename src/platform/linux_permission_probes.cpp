#include "platform/linux_permission_probes.h"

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

#include <cstdlib>
#include <memory>

namespace klarinto {

namespace {

// Blocking; runs on a worker thread.
bool audioServerHasMicrophone()
{
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Klarinto");
    bool found = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_mainloop_iterate(loop, 1, nullptr);
        if (state == PA_CONTEXT_READY) {
            pa_operation *op = pa_context_get_source_info_list(
                context,
                [](pa_context *, const pa_source_info *info, int eol, void *data) {
                    if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX) *static_cast<bool *>(data) = true;
                },
                &found);
            while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_mainloop_iterate(loop, 1, nullptr);
            if (op) pa_operation_unref(op);
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return found;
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

bool isWaylandSession()
{
    return qgetenv("XDG_SESSION_TYPE") == "wayland";
}

const QString a11yBus = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

bool accessibilityBusEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(a11yBus, a11yPath, propertiesInterface, QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void switchAccessibilityOn()
{
    QDBusMessage set = QDBusMessage::createMethodCall(a11yBus, a11yPath, propertiesInterface, QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 5000);
    // Toolkits read this when they start: programs started earlier may need a restart.
    QProcess::execute(QStringLiteral("gsettings"),
                      {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                       QStringLiteral("toolkit-accessibility"), QStringLiteral("true")});
}

template <typename F>
auto onWorker(F work) -> QCoro::Task<decltype(work())>
{
    QFuture<decltype(work())> future = QtConcurrent::run(std::move(work));
    co_return co_await future;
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
    static const std::vector<QStringList> inputMonitoring{
        {QStringLiteral("gnome-control-center"), QStringLiteral("keyboard")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_keys")},
        {QStringLiteral("systemsettings5"), QStringLiteral("kcm_keys")},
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
    const bool found = co_await onWorker(&audioServerHasMicrophone);
    co_return found ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
}

QCoro::Task<bool> LinuxPermissionProbes::requestMicrophoneAccess()
{
    const MicrophoneAuthorizationStatus status = co_await microphoneStatus();
    co_return status == MicrophoneAuthorizationStatus::authorized;
}

QCoro::Task<bool> LinuxPermissionProbes::accessibilityTrusted(bool prompt)
{
    const bool trusted = co_await onWorker([prompt] {
        if (prompt && !accessibilityBusEnabled()) switchAccessibilityOn();
        return accessibilityBusEnabled() && xServerFeatures().xtest;
    });
    co_return trusted;
}

QCoro::Task<bool> LinuxPermissionProbes::listenEventPreflight()
{
    if (isWaylandSession()) co_return false;
    const bool available = co_await onWorker([] { return xServerFeatures().xinput22; });
    co_return available;
}

QCoro::Task<bool> LinuxPermissionProbes::requestListenEventAccess()
{
    // Nothing to ask on X11: it is there or it is not.
    const bool available = co_await listenEventPreflight();
    co_return available;
}

} // namespace klarinto
