#include "platform/freedesktop/portal_global_shortcuts.h"

#include "platform/settings_store.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroSignal>

namespace klarinto {

namespace {

const QString globalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The same at every start. KDE keeps a session's shortcuts under the app id followed by this
// token, and keeps them reserved while the program is not running: with another token a later
// start would get a new set whose keys the old one still holds, and no key would reach it. The
// user's own choice of keys, made in System Settings, stays with this set too.
const QString sessionToken = QStringLiteral("Klarinto");

PortalShortcut shortcut(const QString &id, const QString &description, const QString &trigger)
{
    return {id, {{QStringLiteral("description"), description}, {QStringLiteral("preferred_trigger"), trigger}}};
}

// Plasma gives a key to one entry of its shortcut list only: when another entry holds our chords
// (the program's earlier starts, filed under the session token before the portal knew its app id),
// our entry gets the shortcuts without keys and no key ever reaches us. Its later sessions name them
// with an empty trigger description; the session that bound them still names the keys it asked
// for. A portal that leaves the description out tells nothing either way: its ids count.
bool holdsKeys(const PortalShortcut &shortcut)
{
    const auto trigger = shortcut.properties.constFind(QStringLiteral("trigger_description"));
    return trigger == shortcut.properties.constEnd() || !trigger->toString().isEmpty();
}

} // namespace

QList<PortalShortcut> klarintoPortalShortcuts()
{
    return {
        shortcut(portal_shortcut::hold, QStringLiteral("Dicteren zolang de toetsen ingedrukt zijn"),
                 QStringLiteral("CTRL+ALT+v")),
        shortcut(portal_shortcut::handsFree, QStringLiteral("Handsfree dicteren starten of stoppen"),
                 QStringLiteral("CTRL+ALT+space")),
        shortcut(portal_shortcut::wordCorrection, QStringLiteral("Geselecteerd woord corrigeren"),
                 QStringLiteral("CTRL+ALT+l")),
    };
}

PortalGlobalShortcuts::PortalGlobalShortcuts(Clock &clock, PortalBus bus, Timing timing, QString boundMarker,
                                             QObject *parent)
    : QObject(parent), m_clock(clock), m_bus(std::move(bus)), m_timing(timing), m_boundMarker(std::move(boundMarker))
{
    // One slot that takes the whole message: QtDBus matches typed slots against the signal's
    // signature, and refuses some silently.
    QDBusConnection connection = m_bus.connection();
    for (const char *signal : {"Activated", "Deactivated", "ShortcutsChanged"})
        connection.connect(m_bus.service(), portalObjectPath, globalShortcutsInterface, QLatin1String(signal), this,
                           SLOT(onSignal(QDBusMessage)));
    m_bus.watchDesktop(this, [this](const QString &name) {
        if (m_session.isEmpty()) return;
        if (name == m_bus.service())
            forgetSession();
        else
            (void)checkSession();
    });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    if (!m_session.isEmpty()) m_bus.closeSession(m_session, this, SLOT(onSessionClosed()));
}

QString PortalGlobalShortcuts::defaultBoundMarkerPath()
{
    return QSettingsStore::defaultSiblingPath(QStringLiteral("global-shortcuts-bound"));
}

QCoro::Task<bool> PortalGlobalShortcuts::establish(bool bind)
{
    while (m_attemptUnderWay) {
        co_await qCoro(this, &PortalGlobalShortcuts::attemptFinished);
        if (!bind) co_return m_state == PortalShortcutsState::ready;
    }
    switch (m_state) {
    case PortalShortcutsState::ready:
        co_return true;
    case PortalShortcutsState::unavailable:
        co_return false;
    case PortalShortcutsState::missingShortcuts:
        if (!bind) co_return false;
        break;
    case PortalShortcutsState::unknown:
        break;
    }
    m_attemptUnderWay = true;
    const bool established = co_await attempt(bind);
    m_attemptUnderWay = false;
    Q_EMIT attemptFinished();
    co_return established;
}

QCoro::Task<bool> PortalGlobalShortcuts::attempt(bool bind)
{
    if (m_session.isEmpty()) {
        const bool created = co_await createSession();
        if (!created) co_return false;
    }
    bool listedNone = false;
    if (m_state != PortalShortcutsState::ready) {
        const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session))};
        const PortalResponse listed = co_await m_bus.request(globalShortcutsInterface, QStringLiteral("ListShortcuts"),
                                                             arguments, QVariantMap(), m_clock, m_timing.answer);
        if (listed.succeeded()) {
            const QList<PortalShortcut> shortcuts =
                portalShortcutsOf(listed.results.value(QStringLiteral("shortcuts")));
            listedNone = shortcuts.isEmpty();
            adopt(shortcuts);
        }
    }
    // GNOME names what it keeps for us only in a session that asked for it: where the user had our
    // chords bound before, a new session that lists none asks again, and is answered without a
    // dialog. (A list that names our chords without keys is Plasma's, whose BindShortcuts would
    // open System Settings: never by itself.)
    const bool boundBefore = !bind && listedNone && !m_boundMarker.isEmpty() && QFile::exists(m_boundMarker);
    if (m_state != PortalShortcutsState::ready && (bind || boundBefore) && !m_session.isEmpty()) {
        const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)),
                                     QVariant::fromValue(klarintoPortalShortcuts()), QString()};
        const PortalResponse bound = co_await m_bus.request(globalShortcutsInterface, QStringLiteral("BindShortcuts"),
                                                            arguments, QVariantMap(), m_clock, m_timing.binding);
        // GNOME 48's backend answers the user's Add as a failure, naming what it bound: what the
        // answer names counts, whatever its code.
        if (bound.succeeded() || bound.results.contains(QStringLiteral("shortcuts")))
            adopt(portalShortcutsOf(bound.results.value(QStringLiteral("shortcuts"))));
        // Refused or cancelled, the next start asks nothing by itself.
        if (bound.code != PortalResponse::Code::noAnswer) rememberBound(m_state == PortalShortcutsState::ready);
        // GNOME binds once per session, even after the user cancelled its dialog: a session that
        // did not get our chords is closed, and the next request opens a new one.
        if (m_state != PortalShortcutsState::ready && bound.code != PortalResponse::Code::noAnswer) {
            m_bus.closeSession(m_session, this, SLOT(onSessionClosed()));
            m_session.clear();
            m_bound.clear();
        }
    }
    co_return m_state == PortalShortcutsState::ready;
}

QCoro::Task<bool> PortalGlobalShortcuts::createSession()
{
    const QString token = sessionToken;
    const QVariantMap options{{QStringLiteral("session_handle_token"), token},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(klarintoPortalShortcuts())}};
    const PortalResponse created = co_await m_bus.request(globalShortcutsInterface, QStringLiteral("CreateSession"),
                                                          QVariantList(), options, m_clock, m_timing.answer);
    if (created.code == PortalResponse::Code::noAnswer) co_return false; // asked again next time
    if (!created.succeeded()) {
        // Present but unable: a frontend falls back to another desktop's backend, which refuses.
        m_state = PortalShortcutsState::unavailable;
        co_return false;
    }
    m_session = m_bus.openedSession(created, token, this, SLOT(onSessionClosed()));
    m_state = PortalShortcutsState::missingShortcuts;
    // Plasma 5.27 answers with nothing more here; ListShortcuts then names what it bound.
    if (created.results.contains(QStringLiteral("shortcuts")))
        adopt(portalShortcutsOf(created.results.value(QStringLiteral("shortcuts"))));
    co_return true;
}

QCoro::Task<> PortalGlobalShortcuts::checkSession()
{
    // An attempt under way decides from its own answers.
    if (m_attemptUnderWay || m_checking) co_return;
    m_checking = true;
    QPointer<PortalGlobalShortcuts> self(this);
    const QString session = m_session;
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session))};
    const PortalResponse listed = co_await m_bus.request(globalShortcutsInterface, QStringLiteral("ListShortcuts"),
                                                         arguments, QVariantMap(), m_clock, m_timing.answer);
    if (!self) co_return;
    m_checking = false;
    if (m_session != session) co_return;
    // The backend that left was another interface's (GNOME's runs two): ours still holds the chords.
    if (listed.succeeded() && m_state == PortalShortcutsState::ready) {
        adopt(portalShortcutsOf(listed.results.value(QStringLiteral("shortcuts"))));
        if (m_state == PortalShortcutsState::ready) co_return;
    }
    // The session went with the backend: the portal still has it (and its path, which the next
    // session under our token needs), the desktop has no keys for it. Closed, and asked anew.
    m_bus.closeSession(m_session, this, SLOT(onSessionClosed()));
    forgetSession();
}

void PortalGlobalShortcuts::rememberBound(bool bound) const
{
    if (m_boundMarker.isEmpty()) return;
    if (!bound) {
        QFile::remove(m_boundMarker);
        return;
    }
    if (QFile::exists(m_boundMarker)) return;
    QDir().mkpath(QFileInfo(m_boundMarker).path());
    QFile marker(m_boundMarker);
    (void)marker.open(QIODevice::WriteOnly);
}

void PortalGlobalShortcuts::adopt(const QList<PortalShortcut> &shortcuts)
{
    m_bound.clear();
    for (const PortalShortcut &bound : shortcuts)
        for (const PortalShortcut &ours : klarintoPortalShortcuts())
            if (bound.id == ours.id && holdsKeys(bound)) m_bound.insert(bound.id);
    m_state = m_bound.contains(portal_shortcut::hold) && m_bound.contains(portal_shortcut::handsFree)
                  ? PortalShortcutsState::ready
                  : PortalShortcutsState::missingShortcuts;
}

void PortalGlobalShortcuts::forgetSession()
{
    // The session is gone with the portal or closed by it: nothing to close.
    m_bus.forgetSession(m_session, this, SLOT(onSessionClosed()));
    m_session.clear();
    m_bound.clear();
    m_down.clear();
    m_echoDown.clear();
    m_state = PortalShortcutsState::unknown;
    Q_EMIT lost();
}

bool PortalGlobalShortcuts::heldWithin(Duration grace) const
{
    if (!m_down.isEmpty() || !m_echoDown.isEmpty()) return true;
    return m_lastRelease && m_clock.now() - *m_lastRelease < grace;
}

void PortalGlobalShortcuts::beginSyntheticChord()
{
    ++m_syntheticChords;
}

void PortalGlobalShortcuts::endSyntheticChord(Duration echo)
{
    if (m_syntheticChords > 0) --m_syntheticChords;
    const TimePoint until = m_clock.now() + echo;
    if (!m_syntheticEchoUntil || *m_syntheticEchoUntil < until) m_syntheticEchoUntil = until;
}

bool PortalGlobalShortcuts::syntheticChordUnderWay() const
{
    return m_syntheticChords > 0 || (m_syntheticEchoUntil && m_clock.now() <= *m_syntheticEchoUntil);
}

void PortalGlobalShortcuts::onSignal(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || m_session.isEmpty()) return;
    // Broadcast to every session: only ours count.
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session) return;
    if (message.member() == QLatin1String("ShortcutsChanged")) {
        adopt(portalShortcutsOf(arguments.at(1)));
        return;
    }
    const QString id = arguments.at(1).toString();
    if (message.member() == QLatin1String("Activated"))
        activated(id);
    else if (message.member() == QLatin1String("Deactivated"))
        deactivated(id);
}

void PortalGlobalShortcuts::activated(const QString &id)
{
    // Held down, the portal repeats the activation.
    if (m_down.contains(id) || m_echoDown.contains(id)) return;
    if (syntheticChordUnderWay()) {
        m_echoDown.insert(id);
        ++m_echoes;
        return;
    }
    m_down.insert(id);
    Q_EMIT pressed(id);
}

void PortalGlobalShortcuts::deactivated(const QString &id)
{
    if (!m_down.contains(id) && !m_echoDown.contains(id)) return;
    m_lastRelease = m_clock.now();
    m_echoDown.remove(id);
    if (m_down.remove(id)) Q_EMIT released(id);
}

void PortalGlobalShortcuts::onSessionClosed()
{
    forgetSession();
}

} // namespace klarinto
