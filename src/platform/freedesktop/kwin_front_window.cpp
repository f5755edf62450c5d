#include "platform/freedesktop/kwin_front_window.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace klarinto {

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString objectPath = QStringLiteral("/nl/klarinto/KWinFrontWindow");
const QString reportingPlugin = QStringLiteral("klarinto-front-window");
const QString activatingPlugin = QStringLiteral("klarinto-activate-window");

// KWin 6 renamed the script API's clients to windows; the script speaks both.
constexpr const char *reportingScript = R"(// Reports each activated window to the program that loaded this script.
(function () {
    function report(window) {
        callDBus("%1", "%2", "nl.klarinto.KWinFrontWindow", "windowActivated",
                 window ? String(window.pid) : "0", window ? String(window.desktopFileName || "") : "");
    }
    if (workspace.windowActivated) {
        workspace.windowActivated.connect(report);
        report(workspace.activeWindow);
    } else {
        workspace.clientActivated.connect(report);
        report(workspace.activeClient);
    }
})();
)";

constexpr const char *activatingScript = R"(// Activates the newest normal window of one process.
(function () {
    var pid = %1;
    var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
    for (var i = windows.length - 1; i >= 0; --i) {
        var window = windows[i];
        if (window.pid === pid && (window.normalWindow || window.dialog)) {
            if (workspace.windowList) workspace.activeWindow = window;
            else workspace.activeClient = window;
            return;
        }
    }
})();
)";

QDBusMessage scriptingCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    return message;
}

} // namespace

KWinFrontWindow::KWinFrontWindow(const QString &runtimeFolder, QDBusConnection bus)
    : m_bus(std::move(bus)), m_folder(runtimeFolder)
{
    // Our unique name is the only thing of ours in the script; it is checked for its form all the same.
    static const QRegularExpression uniqueName(QStringLiteral("^:[0-9]+\\.[0-9]+$"));
    const QString own = m_bus.baseService();
    if (!m_bus.isConnected() || !uniqueName.match(own).hasMatch()) return;
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) return;
    QString path;
    if (!writeScript(QStringLiteral("kwin-front-window.js"),
                     QString::fromLatin1(reportingScript).arg(own, objectPath).toUtf8(), &path))
        return;
    runScript(path, reportingPlugin);
}

KWinFrontWindow::~KWinFrontWindow()
{
    if (!m_kwin.isEmpty()) {
        for (const QString &plugin : {reportingPlugin, activatingPlugin})
            m_bus.send(scriptingCall(QStringLiteral("unloadScript"), {plugin}));
    }
    m_bus.unregisterObject(objectPath);
}

bool KWinFrontWindow::writeScript(const QString &fileName, const QByteArray &source, QString *path) const
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) return false;
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(QDir(m_folder).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(source);
    if (!file.commit()) return false;
    *path = file.fileName();
    return true;
}

void KWinFrontWindow::runScript(const QString &path, const QString &pluginName)
{
    // A script of that name loaded before (by an earlier activation, or left by an earlier run)
    // would make loading fail: it is unloaded first. KWin reads a script's file only after
    // `start` has answered, so a script stays loaded until its name is used again or we end.
    // KWin answers each call in order: the calls go out without waiting in between.
    m_bus.send(scriptingCall(QStringLiteral("unloadScript"), {pluginName}));
    auto *loading = new QDBusPendingCallWatcher(
        m_bus.asyncCall(scriptingCall(QStringLiteral("loadScript"), {path, pluginName})), this);
    connect(loading, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<int> reply = *watcher;
        if (reply.isError() || reply.value() < 0) return;
        // The script's reports come from KWin's unique name. Qt 6.4 names the reply's sender by
        // it; Qt 6.8 by the name we called, whose owner is then asked for.
        const QString sender = reply.reply().service();
        if (sender.startsWith(QLatin1Char(':'))) {
            m_kwin = sender;
            m_bus.send(scriptingCall(QStringLiteral("start")));
            return;
        }
        QDBusMessage owner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        owner.setArguments({kwinService});
        auto *asking = new QDBusPendingCallWatcher(m_bus.asyncCall(owner), this);
        connect(asking, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            const QDBusPendingReply<QString> name = *answer;
            if (name.isError()) return;
            m_kwin = name.value();
            m_bus.send(scriptingCall(QStringLiteral("start")));
        });
    });
}

void KWinFrontWindow::windowActivated(const QString &processIdentifier, const QString &desktopFileName)
{
    if (!calledFromDBus() || m_kwin.isEmpty() || message().service() != m_kwin) return;
    bool ok = false;
    const qint64 pid = processIdentifier.toLongLong(&ok);
    heard(ok ? pid : 0, desktopFileName);
    m_reporting = true;
}

bool KWinFrontWindow::activate(qint64 processIdentifier)
{
    if (!m_reporting || processIdentifier <= 0) return false;
    QString path;
    if (!writeScript(QStringLiteral("kwin-activate-window.js"),
                     QString::fromLatin1(activatingScript).arg(processIdentifier).toUtf8(), &path))
        return false;
    runScript(path, activatingPlugin);
    return true;
}

} // namespace klarinto
