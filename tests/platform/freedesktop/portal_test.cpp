// The portal routes of a Wayland session against a fake XDG desktop portal on a private bus: the
// shortcut session as each desktop's backend answers it, the chords as the keyboard tap reports
// them, and the remote-control synthesizer's consent, keys and second try.
#include "foundation/main_thread.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_keyboard_synthesizer.h"
#include "platform/freedesktop/portal_keyboard_tap.h"
#include "support/task_wait.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace klarinto;
using namespace klarinto::test;
using namespace std::chrono_literals;

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Runs the event loop until `done` or `limit` of real time: the bus is real, its messages take
// real (if tiny) time.
bool pumpUntil(const std::function<bool()> &done, int limit = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Lets messages in flight arrive, for steps where nothing should.
void pumpBriefly(int milliseconds = 100)
{
    pumpUntil([] { return false; }, milliseconds);
}

struct FakePortalState {
    enum class ShortcutsMode {
        bindsInCreateSession,
        bindsInBindShortcuts,
        bindsAnsweringFailed,
        // Plasma 6.3 when another entry of its list holds our chords' keys.
        bindsWithoutKeys,
        refuses,
        silent,
        notOffered
    };
    ShortcutsMode shortcutsMode = ShortcutsMode::bindsInCreateSession;
    uint remoteDesktopStart = 0;
    bool remoteDesktopRefusesSession = false;
    // 1 as in xdg-desktop-portal 1.16 (Debian 12), 2 from 1.17 on: restore tokens.
    uint remoteDesktopVersion = 1;
    // The tokens the portal would restore a session from; each is taken once.
    QStringList restorable;
    // With a token it does not know, the portal fails the Start (else it shows its dialog).
    bool failsUnknownTokens = false;
    int restoreTokensIssued = 0;
    int consentDialogs = 0;
    QVariantMap selectedDevices;
    QDBusConnection connection{QString()};
    QString shortcutsSession;
    QStringList shortcutsSessionTokens;
    QList<PortalShortcut> bound;
    int bindCalls = 0;
    // As GNOME 48: the user cancels the next dialog, and a session binds once at most.
    int cancelledBinds = 0;
    QSet<QString> sessionsBound;
    // As GNOME 48: ListShortcuts names only what the session itself bound.
    bool listsPerSession = false;
    QSet<QString> sessionsWithChords;
    struct Key {
        int keysym;
        uint state;
        bool operator==(const Key &) const = default;
    };
    std::vector<Key> keys;
    // The key whose press the portal refuses (as for a session it no longer knows).
    int refusedPress = 0;
    // The user holds Alt: the desktop turns a synthetic Control-V into our Control-Alt-V.
    bool userHoldsAlt = false;
    bool controlDown = false;
    bool echoActive = false;
    // Input notifications answered only when the test says so, as a busy portal would.
    bool holdKeyAnswers = false;
    std::vector<QDBusMessage> heldKeyAnswers;
    // How many keys had come when the remote-control session was closed.
    std::optional<std::size_t> keysAtClose;
    std::vector<std::unique_ptr<QObject>> sessions;
    // As GNOME: the consent dialog stays up until the user answers it (answerConsent).
    bool consentWaitsForUser = false;
    struct PendingStart {
        QDBusMessage call;
        QVariantMap options;
        QString session;
    };
    std::optional<PendingStart> pendingStart;
    // What was closed, in order: "request" (a Request.Close) or "session" (a Session.Close).
    QStringList closes;
    QStringList closedSessions;
    // The backend ended and came back: it knows no session opened before (its answers on them
    // fail, as GNOME's do).
    QSet<QString> sessionsOfTheOldBackend;
    int shortcutListings = 0;

    // The portal's path for a caller's request or session token.
    static QString pathFor(const QString &kind, const QDBusMessage &call, const QString &token)
    {
        QString sender = call.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/") + kind + QLatin1Char('/') + sender +
               QLatin1Char('/') + token;
    }
    void respond(const QDBusMessage &call, const QVariantMap &options, uint code, const QVariantMap &results) const
    {
        const QString path =
            pathFor(QStringLiteral("request"), call, options.value(QStringLiteral("handle_token")).toString());
        QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        // Sent before the method's reply: a quick portal's answer overtakes the call's return.
        connection.send(response);
    }
    QDBusObjectPath requestPath(const QVariantMap &options) const
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/x/") +
                               options.value(QStringLiteral("handle_token")).toString());
    }
    QString sessionPath(const QDBusMessage &call, const QVariantMap &options) const
    {
        return pathFor(QStringLiteral("session"), call,
                       options.value(QStringLiteral("session_handle_token")).toString());
    }
    void shortcutSignal(const QString &name, const QString &session, const QString &id) const
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"), shortcutsInterface, name);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
        connection.send(signal);
    }
    // The Response to a Start that waited for the user, as the dialog's answer gives it.
    void answerConsent(uint code)
    {
        ASSERT_TRUE(pendingStart.has_value());
        const PendingStart start = *std::exchange(pendingStart, std::nullopt);
        QVariantMap results{{QStringLiteral("devices"), uint(1)}};
        if (code == 0 && remoteDesktopVersion >= 2 &&
            selectedDevices.value(QStringLiteral("persist_mode")).toUInt() == 2) {
            const QString issued = QStringLiteral("token-%1").arg(++restoreTokensIssued);
            restorable.append(issued);
            results.insert(QStringLiteral("restore_token"), issued);
        }
        respond(start.call, start.options, code, code == 0 ? results : QVariantMap());
        if (code != 0) closeSession(start.session);
    }
    // An object for a session, so that its Close is heard; one path holds one session at a time.
    void openSessionObject(const QString &path);
    // Every session opened so far belongs to the backend that ended.
    void restartBackend()
    {
        sessionsOfTheOldBackend.insert(shortcutsSession);
        for (const auto &object : sessions) sessionsOfTheOldBackend.insert(object->objectName());
        if (pendingStart) {
            // The portal answers what the ended backend left unanswered as failed.
            const PendingStart start = *std::exchange(pendingStart, std::nullopt);
            respond(start.call, start.options, 2, {});
        }
    }
    void closeSession(const QString &session) const
    {
        QDBusMessage closed = QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                                         QStringLiteral("Closed"));
        closed << QVariantMap();
        connection.send(closed);
    }
};

class FakeGlobalShortcuts final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    FakeGlobalShortcuts(QObject *parent, FakePortalState &state) : QDBusAbstractAdaptor(parent), m_state(state) {}

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &call)
    {
        using Mode = FakePortalState::ShortcutsMode;
        m_state.shortcutsSessionTokens.append(options.value(QStringLiteral("session_handle_token")).toString());
        switch (m_state.shortcutsMode) {
        case Mode::silent:
            break;
        case Mode::notOffered:
            // What GLib answers for an interface the portal does not export.
            call.setDelayedReply(true);
            m_state.connection.send(call.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                QStringLiteral("No such interface \u201corg.freedesktop.portal.GlobalShortcuts\u201d")));
            return {};
        case Mode::refuses:
            m_state.respond(call, options, 2, {});
            break;
        case Mode::bindsInCreateSession:
            m_state.bound = portalShortcutsOf(options.value(QStringLiteral("shortcuts")));
            [[fallthrough]];
        case Mode::bindsInBindShortcuts:
        case Mode::bindsAnsweringFailed:
        case Mode::bindsWithoutKeys:
            m_state.shortcutsSession = m_state.sessionPath(call, options);
            m_state.sessionsOfTheOldBackend.remove(m_state.shortcutsSession);
            m_state.openSessionObject(m_state.shortcutsSession);
            // A new session under the old one's path binds anew.
            m_state.sessionsBound.remove(m_state.shortcutsSession);
            m_state.sessionsWithChords.remove(m_state.shortcutsSession);
            m_state.respond(call, options, 0, {{QStringLiteral("session_handle"), m_state.shortcutsSession}});
            break;
        }
        return m_state.requestPath(options);
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath &session, const QVariantMap &options, const QDBusMessage &call)
    {
        ++m_state.shortcutListings;
        if (m_state.sessionsOfTheOldBackend.contains(session.path())) {
            m_state.respond(call, options, 2, {});
            return m_state.requestPath(options);
        }
        const bool named = !m_state.listsPerSession || m_state.sessionsWithChords.contains(session.path());
        m_state.respond(call, options, 0,
                        {{QStringLiteral("shortcuts"),
                          QVariant::fromValue(named ? m_state.bound : QList<klarinto::PortalShortcut>())}});
        return m_state.requestPath(options);
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const QList<klarinto::PortalShortcut> &shortcuts,
                                  const QString &, const QVariantMap &options, const QDBusMessage &call)
    {
        ++m_state.bindCalls;
        using Mode = FakePortalState::ShortcutsMode;
        if (m_state.cancelledBinds > 0 || m_state.sessionsBound.contains(session.path())) {
            const bool cancelled = m_state.cancelledBinds > 0;
            m_state.sessionsBound.insert(session.path());
            if (cancelled) --m_state.cancelledBinds;
            m_state.respond(call, options, cancelled ? 1 : 2, {});
            return m_state.requestPath(options);
        }
        m_state.sessionsBound.insert(session.path());
        m_state.sessionsWithChords.insert(session.path());
        const bool failedAnswer = m_state.shortcutsMode == Mode::bindsAnsweringFailed;
        if (m_state.shortcutsMode == Mode::bindsWithoutKeys) {
            // The binding session's answer names the keys it asked for; later sessions name none.
            QList<PortalShortcut> answer = shortcuts;
            const bool first = m_state.bound.isEmpty();
            m_state.bound = shortcuts;
            for (int i = 0; i < shortcuts.size(); ++i) {
                const QString keys = shortcuts.at(i).properties.value(QStringLiteral("preferred_trigger")).toString();
                answer[i].properties.insert(QStringLiteral("trigger_description"), first ? keys : QString());
                m_state.bound[i].properties.insert(QStringLiteral("trigger_description"), QString());
            }
            m_state.respond(call, options, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(answer)}});
            return m_state.requestPath(options);
        }
        if (m_state.shortcutsMode == Mode::bindsInBindShortcuts || failedAnswer) m_state.bound = shortcuts;
        m_state.respond(call, options, failedAnswer ? 2 : 0,
                        {{QStringLiteral("shortcuts"), QVariant::fromValue(m_state.bound)}});
        return m_state.requestPath(options);
    }

private:
    FakePortalState &m_state;
};

class FakeSession final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    FakeSession(QObject *parent, FakePortalState &state, QString path)
        : QDBusAbstractAdaptor(parent), m_state(state), m_path(std::move(path))
    {}

public Q_SLOTS:
    void Close()
    {
        m_state.keysAtClose = m_state.keys.size();
        m_state.closes.append(QStringLiteral("session"));
        m_state.closedSessions.append(m_path);
    }

private:
    FakePortalState &m_state;
    QString m_path;
};

// A request that waits for the user: closing it closes the dialog, and no Response comes.
class FakeRequest final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    FakeRequest(QObject *parent, FakePortalState &state) : QDBusAbstractAdaptor(parent), m_state(state) {}

public Q_SLOTS:
    void Close()
    {
        m_state.closes.append(QStringLiteral("request"));
        m_state.pendingStart.reset();
    }

private:
    FakePortalState &m_state;
};

void FakePortalState::openSessionObject(const QString &path)
{
    connection.unregisterObject(path);
    auto object = std::make_unique<QObject>();
    object->setObjectName(path);
    new FakeSession(object.get(), *this, path);
    connection.registerObject(path, object.get());
    sessions.push_back(std::move(object));
}

class FakeRemoteDesktop final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
public:
    FakeRemoteDesktop(QObject *parent, FakePortalState &state) : QDBusAbstractAdaptor(parent), m_state(state) {}
    uint version() const { return m_state.remoteDesktopVersion; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &call)
    {
        const QString session = m_state.sessionPath(call, options);
        if (!m_state.remoteDesktopRefusesSession) m_state.openSessionObject(session);
        m_state.respond(call, options, m_state.remoteDesktopRefusesSession ? 2 : 0,
                        {{QStringLiteral("session_handle"), session}});
        return m_state.requestPath(options);
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath &, const QVariantMap &options, const QDBusMessage &call)
    {
        m_state.selectedDevices = options;
        m_state.respond(call, options, 0, {});
        return m_state.requestPath(options);
    }
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options,
                          const QDBusMessage &call)
    {
        const QVariantMap &devices = m_state.selectedDevices;
        const bool v2 = m_state.remoteDesktopVersion >= 2;
        const QString offered = devices.value(QStringLiteral("restore_token")).toString();
        const bool restored = v2 && !offered.isEmpty() && m_state.restorable.removeAll(offered) > 0;
        if (v2 && !offered.isEmpty() && !restored && m_state.failsUnknownTokens) {
            m_state.respond(call, options, 2, {});
            return m_state.requestPath(options);
        }
        if (!restored) ++m_state.consentDialogs;
        if (!restored && m_state.consentWaitsForUser) {
            const QString path = FakePortalState::pathFor(QStringLiteral("request"), call,
                                                          options.value(QStringLiteral("handle_token")).toString());
            auto object = std::make_unique<QObject>();
            new FakeRequest(object.get(), m_state);
            m_state.connection.registerObject(path, object.get());
            m_state.sessions.push_back(std::move(object));
            m_state.pendingStart = FakePortalState::PendingStart{call, options, session.path()};
            return QDBusObjectPath(path);
        }
        const uint code = restored ? 0 : m_state.remoteDesktopStart;
        QVariantMap results{{QStringLiteral("devices"), uint(1)}};
        if (code == 0 && v2 && devices.value(QStringLiteral("persist_mode")).toUInt() == 2) {
            const QString issued = QStringLiteral("token-%1").arg(++m_state.restoreTokensIssued);
            m_state.restorable.append(issued);
            results.insert(QStringLiteral("restore_token"), issued);
        }
        m_state.respond(call, options, code, results);
        // The portal closes a session whose start the user refused, and says so after its answer.
        if (code != 0) m_state.closeSession(session.path());
        return m_state.requestPath(options);
    }
    void NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &, int keysym, uint state,
                              const QDBusMessage &call)
    {
        if (m_state.sessionsOfTheOldBackend.contains(session.path())) {
            // GNOME's new backend does not know the session (and ends over it).
            call.setDelayedReply(true);
            m_state.connection.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("No such session")));
            return;
        }
        m_state.keys.push_back({keysym, state});
        if (keysym == m_state.refusedPress && state == 1) {
            call.setDelayedReply(true);
            m_state.connection.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Invalid session")));
            return;
        }
        if (m_state.holdKeyAnswers) {
            call.setDelayedReply(true);
            m_state.heldKeyAnswers.push_back(call.createReply());
        }
        if (keysym == 0xffe3) m_state.controlDown = state == 1;
        if (m_state.shortcutsSession.isEmpty() || keysym != 'v') return;
        // Once active, the shortcut ends at the first released key of it, Alt let go or not.
        if (state == 1 && m_state.controlDown && m_state.userHoldsAlt) {
            m_state.echoActive = true;
            m_state.shortcutSignal(QStringLiteral("Activated"), m_state.shortcutsSession, portal_shortcut::hold);
        } else if (state == 0 && m_state.echoActive) {
            m_state.echoActive = false;
            m_state.shortcutSignal(QStringLiteral("Deactivated"), m_state.shortcutsSession, portal_shortcut::hold);
        }
    }

private:
    FakePortalState &m_state;
};

// A private session bus with the fake portal on a connection of its own.
class PortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(5000)) << "dbus-daemon did not start";
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_address = address;
        static int round = 0;
        ++round;
        m_portalName = QStringLiteral("fake-portal-%1").arg(round);
        m_clientName = QStringLiteral("client-%1").arg(round);
        portal.connection = QDBusConnection::connectToBus(address, m_portalName);
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_clientName));
        ASSERT_TRUE(portal.connection.isConnected() && client->isConnected());
        new FakeGlobalShortcuts(&m_portalObject, portal);
        new FakeRemoteDesktop(&m_portalObject, portal);
        ASSERT_TRUE(
            portal.connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portalObject));
        ASSERT_TRUE(portal.connection.registerService(portalService));
    }
    void TearDown() override
    {
        synthesizer.reset();
        shortcuts.reset();
        client.reset();
        if (!m_backendName.isEmpty()) QDBusConnection::disconnectFromBus(m_backendName);
        QDBusConnection::disconnectFromBus(m_clientName);
        QDBusConnection::disconnectFromBus(m_portalName);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    void makeShortcuts() { shortcuts = std::make_shared<PortalGlobalShortcuts>(clock, PortalBus(*client)); }
    // A backend of the portal on the bus under `name`, until it ends (backendEnds).
    void backendStarts(const QString &name)
    {
        static int backends = 0;
        m_backendName = QStringLiteral("fake-backend-%1").arg(++backends);
        QDBusConnection backend = QDBusConnection::connectToBus(m_address, m_backendName);
        ASSERT_TRUE(backend.registerService(name));
    }
    void backendEnds() { QDBusConnection::disconnectFromBus(m_backendName); }
    // Waits on a task whose waits run on the virtual clock: the bus is pumped, and when it has
    // nothing more to say, virtual time moves on in steps of `step`.
    template <typename T>
    T finish(QCoro::Task<T> task, Duration step = 1s)
    {
        TaskOutcome<T> outcome;
        auto running = record(std::move(task), &outcome);
        for (int i = 0; i < 200 && !outcome.done(); ++i) {
            if (pumpUntil([&] { return outcome.done(); }, 200)) break;
            clock.advance(step);
        }
        EXPECT_TRUE(outcome.done());
        return outcome.done() ? outcome.get() : T{};
    }

    VirtualClock clock;
    FakePortalState portal;
    std::unique_ptr<QDBusConnection> client;
    std::shared_ptr<PortalGlobalShortcuts> shortcuts;
    std::unique_ptr<PortalKeyboardSynthesizer> synthesizer;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_backendName;
    QObject m_portalObject;
    QString m_portalName;
    QString m_clientName;
};

TEST_F(PortalTest, TheShortcutSessionHoldsOurChordsAsEachDesktopsBackendBindsThem)
{
    using Mode = FakePortalState::ShortcutsMode;
    struct Row {
        const char *desktop;
        Mode mode;
        bool preflight;
        bool request;
        PortalShortcutsState state;
        int bindCalls;
        // The next start's preflight, where it differs from this start's request.
        std::optional<bool> nextStart = std::nullopt;
    };
    const Row rows[] = {
        // Plasma 5.27 binds what CreateSession names; its BindShortcuts would open System Settings.
        {"Plasma 5.27", Mode::bindsInCreateSession, true, true, PortalShortcutsState::ready, 0},
        // Plasma 6 and GNOME 48 bind on BindShortcuts, which only the request may call (Plasma 6.3
        // binds at once and opens System Settings on them, later ones and GNOME ask in a dialog).
        {"Plasma 6, GNOME 48", Mode::bindsInBindShortcuts, false, true, PortalShortcutsState::ready, 1},
        // GNOME 48.0 answers the user's Add with code 2, naming the shortcuts it bound.
        {"GNOME 48.0", Mode::bindsAnsweringFailed, false, true, PortalShortcutsState::ready, 1},
        // Plasma 6.3 when an older entry (the program's starts before it had an app id) holds the
        // chords: the binding session's answer cannot tell, the next start's list has no keys.
        {"Plasma 6.3, keys held elsewhere", Mode::bindsWithoutKeys, false, true, PortalShortcutsState::ready, 1, false},
        // Another desktop's backend answers for a desktop without one, and refuses.
        {"GNOME 43 with a stray backend", Mode::refuses, false, false, PortalShortcutsState::unavailable, 0},
        // xdg-desktop-portal 1.18 on leaves out an interface no backend of the desktop serves.
        {"sway 1.10", Mode::notOffered, false, false, PortalShortcutsState::unavailable, 0},
        {"a portal that never answers", Mode::silent, false, false, PortalShortcutsState::unknown, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.desktop);
        portal.shortcutsMode = row.mode;
        portal.bound.clear();
        portal.bindCalls = 0;
        makeShortcuts();
        EXPECT_EQ(finish(shortcuts->establish(false)), row.preflight);
        EXPECT_EQ(finish(shortcuts->establish(true)), row.request);
        // Once bound, nothing more is asked of the user.
        EXPECT_EQ(finish(shortcuts->establish(true)), row.request);
        EXPECT_EQ(shortcuts->state(), row.state);
        EXPECT_EQ(portal.bindCalls, row.bindCalls);
        // The desktop keeps what it bound: the next start has the chords without asking again (on
        // Plasma 6.3 that would open System Settings at every start).
        makeShortcuts();
        EXPECT_EQ(finish(shortcuts->establish(false)), row.nextStart.value_or(row.request));
        EXPECT_EQ(portal.bindCalls, row.bindCalls);
    }
}

// GNOME 48 keeps the chords the user added, but a new session lists none until it asks, and is
// then answered without a dialog: once the user had them bound, each start asks by itself. Never
// before the user's first request, and not again once a request went unanswered by a binding.
TEST_F(PortalTest, WhereTheDesktopNamesOnlyWhatASessionBoundEachStartAfterTheFirstBindingAsksAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("config/global-shortcuts-bound"));
    portal.shortcutsMode = FakePortalState::ShortcutsMode::bindsInBindShortcuts;
    portal.listsPerSession = true;
    const auto start = [&] {
        shortcuts = std::make_shared<PortalGlobalShortcuts>(clock, PortalBus(*client), PortalShortcutsTiming(), marker);
        return finish(shortcuts->establish(false));
    };

    EXPECT_FALSE(start()) << "the first start bound by itself";
    EXPECT_EQ(portal.bindCalls, 0);
    EXPECT_TRUE(finish(shortcuts->establish(true)));
    EXPECT_EQ(portal.bindCalls, 1);
    EXPECT_TRUE(QFile::exists(marker));

    for (int next = 2; next <= 3; ++next) {
        EXPECT_TRUE(start()) << "start " << next << " found the chords unbound";
        EXPECT_EQ(portal.bindCalls, next);
    }

    // The user removed them in GNOME's settings and cancels the dialog the next start brings.
    portal.cancelledBinds = 1;
    EXPECT_FALSE(start());
    EXPECT_EQ(portal.bindCalls, 4);
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(start());
    EXPECT_EQ(portal.bindCalls, 4) << "a start asked again after the user said no";
}

// GNOME binds once per session, even after the user cancelled its dialog: asking again opens a new
// session, whose dialog the user may then accept.
TEST_F(PortalTest, AfterACancelledDialogTheNextRequestAsksInANewSession)
{
    portal.shortcutsMode = FakePortalState::ShortcutsMode::bindsAnsweringFailed;
    portal.cancelledBinds = 1;
    makeShortcuts();
    EXPECT_FALSE(finish(shortcuts->establish(false)));
    EXPECT_FALSE(finish(shortcuts->establish(true)));
    EXPECT_EQ(shortcuts->state(), PortalShortcutsState::missingShortcuts);
    EXPECT_FALSE(finish(shortcuts->establish(false))) << "a preflight asks nothing";
    EXPECT_TRUE(finish(shortcuts->establish(true)));
    EXPECT_EQ(shortcuts->state(), PortalShortcutsState::ready);
    EXPECT_EQ(portal.bindCalls, 2);
    EXPECT_EQ(portal.shortcutsSessionTokens.size(), 2);
}

// KDE files a session's shortcuts under its token and keeps their keys reserved between starts: a
// start with another token would get a set of its own without keys.
TEST_F(PortalTest, EveryStartOpensItsShortcutSessionUnderTheSameToken)
{
    for (int start = 0; start < 2; ++start) {
        makeShortcuts();
        ASSERT_TRUE(finish(shortcuts->establish(false)));
        shortcuts.reset();
        // Other portal calls before the next start's shortcut session.
        (void)PortalBus::newToken();
    }
    ASSERT_EQ(portal.shortcutsSessionTokens.size(), 2);
    EXPECT_EQ(portal.shortcutsSessionTokens.at(0).toStdString(), portal.shortcutsSessionTokens.at(1).toStdString());
}

TEST_F(PortalTest, TheTapReportsEachChordOnceFromOurOwnSessionUntilItsRelease)
{
    makeShortcuts();
    ASSERT_TRUE(finish(shortcuts->establish(false)));
    PortalKeyboardTap tap(shortcuts);

    KeyboardTapRequest holdKeyScheme;
    holdKeyScheme.observeFunctionKey = true;
    const KeyboardTapStart refused = tap.start(holdKeyScheme, [](const KeyEvent &) { return KeyEventVerdict::pass; });
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(refused.failure, KeyboardTapFailure::holdKeyWithoutChord);

    constexpr std::uint64_t chordFlags = hotkey_flag::control | hotkey_flag::option;
    KeyboardTapRequest chords;
    chords.chords = {{{hotkey_key::v, chordFlags}, true},
                     {{hotkey_key::space, chordFlags}, true},
                     {{hotkey_key::l, chordFlags}, false}};
    std::vector<KeyEvent> seen;
    const KeyboardTapStart started = tap.start(chords, [&](const KeyEvent &event) {
        seen.push_back(event);
        return KeyEventVerdict::swallow;
    });
    ASSERT_TRUE(started.started);
    EXPECT_TRUE(started.unavailableOptionalChords.empty());

    const QString ours = portal.shortcutsSession;
    const QString another = ours + QStringLiteral("x");
    const QString activated = QStringLiteral("Activated");
    const QString deactivated = QStringLiteral("Deactivated");
    // Held, the desktop repeats the activation; another program's session hears the same signals.
    portal.shortcutSignal(activated, ours, portal_shortcut::hold);
    portal.shortcutSignal(activated, another, portal_shortcut::handsFree);
    portal.shortcutSignal(activated, ours, portal_shortcut::hold);
    portal.shortcutSignal(activated, ours, portal_shortcut::hold);
    portal.shortcutSignal(deactivated, another, portal_shortcut::handsFree);
    portal.shortcutSignal(deactivated, ours, portal_shortcut::hold);
    portal.shortcutSignal(deactivated, ours, portal_shortcut::hold);
    portal.shortcutSignal(activated, ours, portal_shortcut::wordCorrection);
    portal.shortcutSignal(deactivated, ours, portal_shortcut::wordCorrection);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 4; }));
    pumpBriefly();
    const std::vector<KeyEvent> expected{{KeyEventType::keyDown, hotkey_key::v, chordFlags},
                                         {KeyEventType::keyUp, hotkey_key::v, chordFlags},
                                         {KeyEventType::keyDown, hotkey_key::l, chordFlags},
                                         {KeyEventType::keyUp, hotkey_key::l, chordFlags}};
    EXPECT_EQ(seen, expected);

    // The desktop ends the session: the tap says it is gone, and the probes ask anew.
    seen.clear();
    portal.closeSession(ours);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().type, KeyEventType::tapLost);
    EXPECT_EQ(shortcuts->state(), PortalShortcutsState::unknown);
}

TEST_F(PortalTest, SyntheticKeysNeedTheUsersConsentAndGoOutAsTheChordsKeysyms)
{
    struct Row {
        const char *answer;
        bool sessionRefused;
        uint start;
        SyntheticKeysConsent consent;
    };
    const Row rows[] = {
        {"granted", false, 0, SyntheticKeysConsent::granted},
        {"the user cancelled the dialog", false, 1, SyntheticKeysConsent::refused},
        {"no remote desktop here", true, 0, SyntheticKeysConsent::unavailable},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        portal.remoteDesktopRefusesSession = row.sessionRefused;
        portal.remoteDesktopStart = row.start;
        portal.keys.clear();
        synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client));
        int consentChanges = 0;
        synthesizer->observeConsent([&consentChanges] { ++consentChanges; });
        EXPECT_EQ(synthesizer->consent(), SyntheticKeysConsent::notAsked);
        EXPECT_EQ(finish(synthesizer->requestConsent()), row.consent);
        pumpBriefly();
        EXPECT_EQ(synthesizer->consent(), row.consent)
            << "the portal's closing of the refused session undid the answer";
        EXPECT_EQ(consentChanges, 1) << "the answer is reported to whoever shows the consent";
        EXPECT_EQ(synthesizer->isAvailable(), row.consent == SyntheticKeysConsent::granted);
        EXPECT_EQ(synthesizer->press(SyntheticShortcut::terminalPaste), synthesizer->isAvailable());
        synthesizer->release(SyntheticShortcut::terminalPaste);
        if (row.consent != SyntheticKeysConsent::granted) {
            pumpBriefly();
            EXPECT_TRUE(portal.keys.empty());
            continue;
        }
        using Key = FakePortalState::Key;
        // First one harmless release: a compositor may lose a new device's first key.
        const std::vector<Key> expected{{0xffe1, 0}, {0xffe3, 1}, {0xffe1, 1}, {'v', 1},
                                        {'v', 0},    {0xffe1, 0}, {0xffe3, 0}};
        EXPECT_TRUE(pumpUntil([&] { return portal.keys.size() >= expected.size(); }));
        EXPECT_EQ(portal.keys, expected);
    }
}

// The portal hands each call to a thread of its own, so calls sent back to back can reach the
// desktop swapped (a 'v' before its Control): a key goes out only once the one before is answered.
TEST_F(PortalTest, EachSyntheticKeyWaitsForThePortalsAnswerToTheOneBefore)
{
    using Key = FakePortalState::Key;
    const PortalKeyboardSynthesizer::Timing timing;
    synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client), timing);
    ASSERT_EQ(finish(synthesizer->requestConsent()), SyntheticKeysConsent::granted);
    ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == 1; }));

    portal.keys.clear();
    portal.holdKeyAnswers = true;
    ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
    ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
    TaskOutcome<bool> delivered;
    auto confirming = record(synthesizer->chordDelivered(SyntheticShortcut::paste), &delivered);
    const std::vector<Key> chord{{0xffe3, 1}, {'v', 1}, {'v', 0}, {0xffe3, 0}};
    for (std::size_t sent = 1; sent <= chord.size(); ++sent) {
        ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == sent; }));
        pumpBriefly(50);
        ASSERT_EQ(portal.keys.size(), sent) << "a key went out before the portal answered the one before";
        clock.advance(timing.poll);
        EXPECT_FALSE(delivered.done());
        portal.connection.send(portal.heldKeyAnswers.back());
    }
    EXPECT_EQ(portal.keys, chord);
    for (int step = 0; step < 50 && !delivered.done(); ++step) {
        clock.advance(timing.poll);
        pumpBriefly(10);
    }
    ASSERT_TRUE(delivered.done());
    EXPECT_TRUE(delivered.get());

    // A refused Control: its 'v' never goes down (a lone 'v' would be typed), the releases do go,
    // and the chord does not count as delivered.
    portal.keys.clear();
    portal.holdKeyAnswers = false;
    portal.refusedPress = 0xffe3;
    ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
    ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
    EXPECT_FALSE(finish(synthesizer->chordDelivered(SyntheticShortcut::paste), timing.poll));
    EXPECT_EQ(portal.keys, (std::vector<Key>{{0xffe3, 1}, {'v', 0}, {0xffe3, 0}}));

    // Once the queue is empty, a new chord goes down again.
    portal.keys.clear();
    portal.refusedPress = 0;
    ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
    ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
    EXPECT_TRUE(finish(synthesizer->chordDelivered(SyntheticShortcut::paste), timing.poll));
    EXPECT_EQ(portal.keys, chord);
}

// At quit a paste chord may still be on its way: the session's Close comes after all of its keys,
// or the desktop would keep its Control down and the user's next keys would arrive as Control+key.
TEST_F(PortalTest, TheSessionClosesOnlyAfterTheKeysQueuedBeforeIt)
{
    using Key = FakePortalState::Key;
    const std::vector<Key> chord{{0xffe3, 1}, {'v', 1}, {'v', 0}, {0xffe3, 0}};
    for (const bool busyPortal : {false, true}) {
        SCOPED_TRACE(busyPortal ? "the synthesizer goes while the portal has not answered the chord's first key"
                                : "the program's last wait at exit, then the synthesizer goes");
        portal.holdKeyAnswers = false;
        portal.keys.clear();
        portal.keysAtClose.reset();
        synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client));
        ASSERT_EQ(finish(synthesizer->requestConsent()), SyntheticKeysConsent::granted);
        ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == 1; }));
        portal.keys.clear();
        portal.holdKeyAnswers = busyPortal;
        ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
        ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
        if (busyPortal) {
            ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == 1; }));
            synthesizer.reset();
            // The portal answers each key as it comes.
            for (std::size_t answered = 0; answered < chord.size(); ++answered) {
                ASSERT_TRUE(pumpUntil([&] { return portal.heldKeyAnswers.size() > answered; }));
                portal.connection.send(portal.heldKeyAnswers[answered]);
            }
            portal.heldKeyAnswers.clear();
        } else {
            EXPECT_TRUE(drainPendingAsyncWork(std::chrono::seconds(2)));
            synthesizer.reset();
        }
        ASSERT_TRUE(pumpUntil([&] { return portal.keysAtClose.has_value(); })) << "the session was never closed";
        EXPECT_EQ(*portal.keysAtClose, chord.size()) << "the Close overtook keys sent before it";
        EXPECT_EQ(portal.keys, chord);
    }
}

// Two users of one connection share its queue of portal calls. A key that still waits there when
// its synthesizer goes (the program quitting while another call is under way) goes out, in order,
// and its answer is dropped, not delivered to the synthesizer that is gone.
TEST_F(PortalTest, AKeyStillQueuedWhenItsSynthesizerGoesIsSentAndItsAnswerDropped)
{
    using Key = FakePortalState::Key;
    auto other = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client));
    ASSERT_EQ(finish(other->requestConsent()), SyntheticKeysConsent::granted);
    synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client));
    ASSERT_EQ(finish(synthesizer->requestConsent()), SyntheticKeysConsent::granted);
    ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == 2; }));
    portal.keys.clear();
    portal.holdKeyAnswers = true;

    ASSERT_TRUE(other->press(SyntheticShortcut::paste));
    ASSERT_TRUE(pumpUntil([&] { return portal.keys.size() == 1; }));
    // Behind the other's key, whose answer the portal holds.
    ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
    synthesizer.reset();
    portal.connection.send(portal.heldKeyAnswers.at(0));
    ASSERT_TRUE(pumpUntil([&] { return portal.heldKeyAnswers.size() == 2; }));
    // The answer to the departed synthesizer's key arrives with nobody to take it. The rest of its
    // chord and its Close follow, then the other's next key.
    portal.connection.send(portal.heldKeyAnswers.at(1));
    ASSERT_TRUE(pumpUntil([&] { return portal.heldKeyAnswers.size() == 3; }));
    portal.connection.send(portal.heldKeyAnswers.at(2));
    ASSERT_TRUE(pumpUntil([&] { return portal.keysAtClose.has_value(); })) << "the session was never closed";
    EXPECT_EQ(*portal.keysAtClose, 3u);
    ASSERT_TRUE(pumpUntil([&] { return portal.heldKeyAnswers.size() == 4; }));
    EXPECT_EQ(portal.keys, (std::vector<Key>{{0xffe3, 1}, {0xffe3, 1}, {'v', 1}, {'v', 1}}));

    portal.holdKeyAnswers = false;
    for (const QDBusMessage &answer :
         std::vector<QDBusMessage>(portal.heldKeyAnswers.begin() + 3, portal.heldKeyAnswers.end()))
        portal.connection.send(answer);
    ASSERT_TRUE(other->release(SyntheticShortcut::paste));
    EXPECT_TRUE(finish(other->chordDelivered(SyntheticShortcut::paste), 100ms));
}

// Where the portal keeps consent (version 2 and later), the user is asked on the first start only:
// the token of each session restores the next, in a file only the user can read.
TEST_F(PortalTest, ConsentIsAskedOnceWhereThePortalRestoresSessions)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const PortalRestoreToken store(folder.filePath(QStringLiteral("config/remote-desktop-token")));
    const auto start = [&] {
        synthesizer =
            std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client), PortalKeysTiming(), store);
        return finish(synthesizer->requestConsent());
    };

    portal.remoteDesktopVersion = 2;
    ASSERT_EQ(start(), SyntheticKeysConsent::granted);
    EXPECT_EQ(portal.consentDialogs, 1);
    EXPECT_EQ(portal.selectedDevices.value(QStringLiteral("persist_mode")).toUInt(), 2u);
    EXPECT_EQ(store.load().toStdString(), "token-1");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(store.filePath().toStdString()).permissions(),
              perms::owner_read | perms::owner_write);

    // The next starts restore the session: no dialog, and each keeps the token the portal gave it.
    for (int next = 2; next <= 3; ++next) {
        ASSERT_EQ(start(), SyntheticKeysConsent::granted);
        EXPECT_EQ(portal.consentDialogs, 1);
        EXPECT_EQ(store.load(), QStringLiteral("token-%1").arg(next));
    }

    // The portal no longer knows the token (revoked in the desktop's settings): dropped, and the
    // user is asked again, whether the portal fails the restore or shows its dialog itself.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the portal fails the restore" : "the portal asks the user itself");
        portal.restorable.clear();
        portal.failsUnknownTokens = fails;
        const int dialogs = portal.consentDialogs;
        ASSERT_EQ(start(), SyntheticKeysConsent::granted);
        EXPECT_EQ(portal.consentDialogs, dialogs + 1);
        EXPECT_EQ(store.load(), portal.restorable.value(0));
    }

    // The user says no to the dialog: nothing is kept, and the next start asks again.
    portal.restorable.clear();
    portal.remoteDesktopStart = 1;
    EXPECT_EQ(start(), SyntheticKeysConsent::refused);
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(QFile::exists(store.filePath()));

    // A version 1 portal (Debian 12) asks at every start, and no token is offered or kept.
    portal.remoteDesktopVersion = 1;
    portal.remoteDesktopStart = 0;
    ASSERT_TRUE(store.store(QStringLiteral("token-from-before")));
    const int dialogs = portal.consentDialogs;
    ASSERT_EQ(start(), SyntheticKeysConsent::granted);
    ASSERT_EQ(start(), SyntheticKeysConsent::granted);
    EXPECT_EQ(portal.consentDialogs, dialogs + 2);
    EXPECT_FALSE(portal.selectedDevices.contains(QStringLiteral("persist_mode")));
    EXPECT_FALSE(portal.selectedDevices.contains(QStringLiteral("restore_token")));
}

// GNOME keeps its consent dialog up until the user answers it, however long that takes. A user who
// reads it slowly keeps the consent; when the program stops waiting (it quits, or a caller bounded
// the wait), the request is closed before its session, so the dialog goes with it: a dialog left
// behind for a session that is gone brings GNOME's backend down when the user shares.
TEST_F(PortalTest, AConsentDialogAnsweredLongAfterItOpenedKeepsTheConsent)
{
    enum class Ending { share, cancel, programQuits, waitBounded, backendEnds };
    struct Row {
        const char *what;
        Ending ending;
        SyntheticKeysConsent consent;
        // The program closed the request, then its session: the dialog went first.
        bool requestClosed;
    };
    const Row rows[] = {
        {"the user shares after ten minutes", Ending::share, SyntheticKeysConsent::granted, false},
        {"the user cancels after ten minutes", Ending::cancel, SyntheticKeysConsent::refused, false},
        {"the program quits with the dialog up", Ending::programQuits, SyntheticKeysConsent::notAsked, true},
        {"a caller's bound on the wait passes", Ending::waitBounded, SyntheticKeysConsent::notAsked, true},
        // The portal answers for the backend that ended: failed, which says nothing of the desktop.
        {"the portal's backend ends with the dialog up", Ending::backendEnds, SyntheticKeysConsent::notAsked, false},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const PortalRestoreToken store(folder.filePath(QStringLiteral("remote-desktop-token")));
    portal.remoteDesktopVersion = 2;
    portal.consentWaitsForUser = true;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        synthesizer.reset();
        pumpBriefly();
        (void)store.store(QString());
        portal.closes.clear();
        PortalKeysTiming timing;
        if (row.ending == Ending::waitBounded) timing.consentDialog = std::chrono::minutes(15);
        if (row.ending == Ending::backendEnds)
            backendStarts(QStringLiteral("org.freedesktop.impl.portal.desktop.fake"));
        synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(*client), timing, store);
        TaskOutcome<SyntheticKeysConsent> asked;
        auto asking = record(synthesizer->requestConsent(), &asked);
        ASSERT_TRUE(pumpUntil([&] { return portal.pendingStart.has_value(); })) << "no dialog came";
        // Ten minutes, five times the wait this program once gave up after.
        for (int minute = 0; minute < 10; ++minute) {
            clock.advance(std::chrono::minutes(1));
            pumpBriefly(20);
        }
        EXPECT_FALSE(asked.done()) << "the program stopped waiting while the dialog was up";
        EXPECT_EQ(synthesizer->consent(), SyntheticKeysConsent::notAsked);
        EXPECT_TRUE(portal.closes.isEmpty()) << portal.closes.join(u' ').toStdString();

        switch (row.ending) {
        case Ending::share:
            portal.answerConsent(0);
            break;
        case Ending::cancel:
            portal.answerConsent(1);
            break;
        case Ending::programQuits:
            synthesizer.reset();
            break;
        case Ending::waitBounded:
            clock.advance(std::chrono::minutes(5));
            break;
        case Ending::backendEnds:
            // The bus tells of the backend's end before the portal answers for it.
            backendEnds();
            pumpBriefly();
            portal.restartBackend();
            break;
        }
        ASSERT_TRUE(pumpUntil([&] { return asked.done(); }));
        if (row.requestClosed) {
            ASSERT_TRUE(pumpUntil([&] { return portal.closes.size() >= 2; }));
        }
        pumpBriefly();
        EXPECT_EQ(asked.get(), row.consent);
        const QString closed = portal.closes.join(u' ');
        if (row.requestClosed)
            EXPECT_EQ(closed.toStdString(), "request session");
        else
            EXPECT_FALSE(portal.closes.contains(QStringLiteral("request"))) << closed.toStdString();
        EXPECT_FALSE(portal.pendingStart.has_value()) << "the dialog stayed up";
        if (!synthesizer) continue;
        EXPECT_EQ(synthesizer->consent(), row.consent);
        EXPECT_EQ(store.load().isEmpty(), row.consent != SyntheticKeysConsent::granted)
            << "token: " << store.load().toStdString();
        if (row.consent != SyntheticKeysConsent::notAsked) continue;
        // The question stands: asked again, the user shares.
        auto again = record(synthesizer->requestConsent(), &asked);
        asked = {};
        ASSERT_TRUE(pumpUntil([&] { return portal.pendingStart.has_value(); })) << "no dialog came";
        portal.answerConsent(0);
        ASSERT_TRUE(pumpUntil([&] { return asked.done(); }));
        EXPECT_EQ(asked.get(), SyntheticKeysConsent::granted);
        EXPECT_FALSE(store.load().isEmpty());
    }
}

// A backend of the portal that ends (GNOME's, when it crashes) takes the desktop's side of our
// sessions with it, while the portal keeps its side: no key of the shortcut session would reach
// the program, whose status would still call the chords bound. The sessions are asked again: the
// shortcut session is closed and reported lost where it no longer holds the chords, and the
// remote-control session opens again, without a dialog where a token restores it.
TEST_F(PortalTest, WhenAPortalBackendEndsTheSessionsAreAskedForAgain)
{
    struct Row {
        const char *what;
        QString backend;
        // The backend of our interfaces: it knows none of the sessions once it is back.
        bool oursEnded;
        uint remoteDesktopVersion;
        SyntheticKeysConsent consentAfter;
    };
    const QString ours = QStringLiteral("org.freedesktop.impl.portal.desktop.fake");
    const Row rows[] = {
        {"the backend of our sessions ended", ours, true, 2, SyntheticKeysConsent::granted},
        {"another backend of the desktop ended", QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"), false, 2,
         SyntheticKeysConsent::granted},
        // Without a token the user would get a dialog out of the blue: asked when they choose.
        {"ours ended, and the portal keeps no consent", ours, true, 1, SyntheticKeysConsent::notAsked},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        portal.remoteDesktopVersion = row.remoteDesktopVersion;
        portal.closedSessions.clear();
        portal.keys.clear();
        backendStarts(row.backend);
        const PortalRestoreToken store(folder.filePath(QStringLiteral("token-%1").arg(row.what)));
        makeShortcuts();
        ASSERT_TRUE(finish(shortcuts->establish(false)));
        auto tap = std::make_unique<PortalKeyboardTap>(shortcuts);
        std::vector<KeyEvent> seen;
        ASSERT_TRUE(tap->start(
                           [] {
                               KeyboardTapRequest chords;
                               constexpr std::uint64_t flags = hotkey_flag::control | hotkey_flag::option;
                               chords.chords = {{{hotkey_key::v, flags}, true}, {{hotkey_key::space, flags}, true}};
                               return chords;
                           }(),
                           [&](const KeyEvent &event) {
                               seen.push_back(event);
                               return KeyEventVerdict::swallow;
                           })
                        .started);
        synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, shortcuts, PortalBus(*client),
                                                                  PortalKeysTiming(), store);
        ASSERT_EQ(finish(synthesizer->requestConsent()), SyntheticKeysConsent::granted);
        const QString shortcutSession = portal.shortcutsSession;
        const int dialogs = portal.consentDialogs;
        const int listings = portal.shortcutListings;

        backendEnds();
        if (row.oursEnded) portal.restartBackend();
        ASSERT_TRUE(pumpUntil([&] { return portal.shortcutListings > listings; }))
            << "the shortcut session was not asked again";
        for (int step = 0; step < 20; ++step) {
            pumpBriefly(20);
            clock.advance(std::chrono::milliseconds(100));
        }
        if (row.oursEnded) {
            ASSERT_FALSE(seen.empty()) << "the tap kept a session without keys";
            EXPECT_EQ(seen.front().type, KeyEventType::tapLost);
            EXPECT_EQ(shortcuts->state(), PortalShortcutsState::unknown);
            EXPECT_TRUE(portal.closedSessions.contains(shortcutSession))
                << "the dead session still holds its path at the portal";
            // The next request opens a new session under the same path.
            EXPECT_TRUE(finish(shortcuts->establish(false)));
            EXPECT_EQ(portal.shortcutsSession, shortcutSession);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(shortcuts->state(), PortalShortcutsState::ready);
            EXPECT_FALSE(portal.closedSessions.contains(shortcutSession));
        }
        EXPECT_EQ(synthesizer->consent(), row.consentAfter);
        EXPECT_EQ(portal.consentDialogs, dialogs) << "a dialog came out of the blue";
        if (row.consentAfter == SyntheticKeysConsent::granted) {
            // The paste chord goes out in a session the backend knows.
            portal.keys.clear();
            ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
            ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
            EXPECT_TRUE(finish(synthesizer->chordDelivered(SyntheticShortcut::paste), 100ms));
            EXPECT_EQ(portal.keys.size(), 4u);
        }
        synthesizer.reset();
        tap.reset();
        shortcuts.reset();
        pumpBriefly();
    }
}

TEST_F(PortalTest, APasteChordThatBecameOurOwnShortcutIsSentAgainOnceTheUserLetGo)
{
    makeShortcuts();
    ASSERT_TRUE(finish(shortcuts->establish(false)));
    PortalKeyboardSynthesizer::Timing timing;
    synthesizer = std::make_unique<PortalKeyboardSynthesizer>(clock, shortcuts, PortalBus(*client), timing);
    ASSERT_EQ(finish(synthesizer->requestConsent()), SyntheticKeysConsent::granted);
    PortalKeyboardTap tap(shortcuts);
    std::vector<KeyEvent> reported;
    KeyboardTapRequest chords;
    chords.chords = {{{hotkey_key::v, hotkey_flag::control | hotkey_flag::option}, true},
                     {{hotkey_key::space, hotkey_flag::control | hotkey_flag::option}, true}};
    ASSERT_TRUE(tap.start(chords,
                          [&](const KeyEvent &event) {
                              reported.push_back(event);
                              return KeyEventVerdict::swallow;
                          })
                    .started);

    // The user holds the dictation chord: modifiers count as held until a moment after its release.
    portal.shortcutSignal(QStringLiteral("Activated"), portal.shortcutsSession, portal_shortcut::hold);
    ASSERT_TRUE(pumpUntil([&] { return synthesizer->modifiersHeld(); }));
    portal.shortcutSignal(QStringLiteral("Deactivated"), portal.shortcutsSession, portal_shortcut::hold);
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 2; }));
    EXPECT_TRUE(synthesizer->modifiersHeld());
    clock.advance(timing.releaseGrace);
    EXPECT_FALSE(synthesizer->modifiersHeld());
    reported.clear();

    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "the user lets go of Alt" : "the user keeps holding Alt");
        portal.userHoldsAlt = true;
        portal.keys.clear();
        const quint64 echoes = shortcuts->syntheticChordEchoes();
        TaskOutcome<bool> delivered;
        ASSERT_TRUE(synthesizer->press(SyntheticShortcut::paste));
        ASSERT_TRUE(synthesizer->release(SyntheticShortcut::paste));
        auto confirming = record(synthesizer->chordDelivered(SyntheticShortcut::paste), &delivered);
        ASSERT_TRUE(pumpUntil([&] { return shortcuts->syntheticChordEchoes() == echoes + 1; }));
        if (letGo) portal.userHoldsAlt = false;
        for (int step = 0; step < 100 && !delivered.done(); ++step) {
            clock.advance(timing.poll);
            pumpBriefly(15);
        }
        ASSERT_TRUE(delivered.done());
        EXPECT_EQ(delivered.get(), letGo);
        EXPECT_EQ(portal.keys.size(), 8u) << "the chord goes out twice, never more";
        // What the synthetic chord turned into is never the user's own press.
        EXPECT_TRUE(reported.empty());
        clock.advance(timing.releaseGrace);
    }
}

} // namespace

#include "portal_test.moc"
