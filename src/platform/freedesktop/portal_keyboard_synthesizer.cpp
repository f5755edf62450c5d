#include "platform/freedesktop/portal_keyboard_synthesizer.h"

#include "foundation/detail/hop.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <vector>

namespace klarinto {

namespace {

const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr uint keyboardDevice = 1;
constexpr int keysymShift = 0xffe1;

} // namespace

PortalKeyboardSynthesizer::PortalKeyboardSynthesizer(Clock &clock, std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                                                     PortalBus bus, Timing timing, PortalRestoreToken restoreToken,
                                                     QObject *parent)
    : QObject(parent), m_clock(clock), m_shortcuts(std::move(shortcuts)), m_bus(std::move(bus)), m_timing(timing),
      m_restoreToken(std::move(restoreToken))
{
    m_bus.watchDesktop(this, [this](const QString &) { onDesktopGone(); });
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { m_stopWaiting.cancel(); });
}

PortalKeyboardSynthesizer::~PortalKeyboardSynthesizer()
{
    // A consent dialog still up is closed first: after its session it would be too late.
    m_stopWaiting.cancel();
    closeSession();
}

bool PortalKeyboardSynthesizer::isAvailable()
{
    return m_consent == SyntheticKeysConsent::granted;
}

bool PortalKeyboardSynthesizer::modifiersHeld()
{
    return m_shortcuts && m_shortcuts->heldWithin(m_timing.releaseGrace);
}

bool PortalKeyboardSynthesizer::press(SyntheticShortcut shortcut)
{
    if (!isAvailable()) return false;
    if (!m_chordDown) {
        m_refusedAtPress = m_refusedKeys;
        if (m_shortcuts) {
            m_shortcuts->beginSyntheticChord();
            m_echoesAtPress = m_shortcuts->syntheticChordEchoes();
        }
    }
    m_chordDown = true;
    for (std::uint32_t keysym : syntheticShortcutKeysyms(shortcut)) sendKeysym(int(keysym), true);
    return true;
}

bool PortalKeyboardSynthesizer::release(SyntheticShortcut shortcut)
{
    if (!isAvailable()) return false;
    std::vector<std::uint32_t> keysyms = syntheticShortcutKeysyms(shortcut);
    std::reverse(keysyms.begin(), keysyms.end());
    for (std::size_t i = 0; i < keysyms.size(); ++i)
        sendKeysym(int(keysyms[i]), false, m_chordDown && i + 1 == keysyms.size());
    m_chordDown = false;
    return true;
}

QCoro::Task<bool> PortalKeyboardSynthesizer::chordDelivered(SyntheticShortcut shortcut)
{
    for (int attempt = 0;; ++attempt) {
        // A key the portal refused or never answered may have left the chord without its
        // modifier: not delivered, whatever the target did with the rest.
        const TimePoint answerBy = m_clock.now() + m_timing.answer;
        while (keysInFlight() && m_clock.now() < answerBy) {
            const bool slept = co_await m_clock.sleep(m_timing.poll);
            (void)slept;
        }
        if (keysInFlight() || m_refusedKeys != m_refusedAtPress) co_return false;
        if (!m_shortcuts) co_return true;
        const quint64 echoesBefore = m_echoesAtPress;
        const bool waited = co_await m_clock.sleep(m_timing.echo);
        (void)waited;
        if (m_shortcuts->syntheticChordEchoes() == echoesBefore) co_return true;
        if (attempt == 1) co_return false;
        // The chord became one of ours: the user still held a key of it. Once they let go, again.
        const TimePoint deadline = m_clock.now() + m_timing.letGo;
        while (modifiersHeld() && m_clock.now() < deadline) {
            const bool slept = co_await m_clock.sleep(m_timing.poll);
            (void)slept;
        }
        if (modifiersHeld() || !press(shortcut)) co_return false;
        const bool gap = co_await m_clock.sleep(m_timing.keyGap);
        (void)gap;
        release(shortcut);
    }
}

QCoro::Task<SyntheticKeysConsent> PortalKeyboardSynthesizer::requestConsent()
{
    if (m_consent == SyntheticKeysConsent::granted) co_return m_consent;
    if (m_asking) {
        co_await qCoro(this, &PortalKeyboardSynthesizer::consentAnswered);
        co_return m_consent;
    }
    m_asking = true;
    QPointer<PortalKeyboardSynthesizer> self(this);
    const SyntheticKeysConsent answer = co_await openSession();
    if (!self) co_return answer;
    m_asking = false;
    setConsent(answer);
    Q_EMIT consentAnswered();
    co_return answer;
}

QCoro::Task<SyntheticKeysConsent> PortalKeyboardSynthesizer::openSession()
{
    QPointer<PortalKeyboardSynthesizer> self(this);
    // Version 1 (xdg-desktop-portal before 1.17) knows no persistence: consent at every start.
    const QVariant version =
        co_await m_bus.property(remoteDesktopInterface, QStringLiteral("version"), m_clock, m_timing.answer);
    if (!self) co_return SyntheticKeysConsent::notAsked;
    const bool persist = version.toUInt() >= 2;
    const QString stored = persist ? m_restoreToken.load() : QString();
    PortalResponse::Code code = co_await startSession(persist, stored);
    if (!self) co_return SyntheticKeysConsent::notAsked;
    if (code != PortalResponse::Code::success && code != PortalResponse::Code::noAnswer && !stored.isEmpty()) {
        // Taken once: whatever became of it, the old token is of no more use.
        m_restoreToken.store(QString());
        // The portal would not restore the session (a token it no longer knows, a desktop that
        // changed): the user is asked as on a first start, unless they just said no.
        if (code != PortalResponse::Code::cancelled) {
            code = co_await startSession(persist, QString());
            if (!self) co_return SyntheticKeysConsent::notAsked;
        }
    }
    switch (code) {
    case PortalResponse::Code::success:
        co_return SyntheticKeysConsent::granted;
    case PortalResponse::Code::cancelled:
        co_return SyntheticKeysConsent::refused;
    case PortalResponse::Code::noAnswer:
        // The dialog was not answered: the question stands, to be asked again.
        co_return SyntheticKeysConsent::notAsked;
    case PortalResponse::Code::failed:
        break;
    }
    co_return SyntheticKeysConsent::unavailable;
}

QCoro::Task<PortalResponse::Code> PortalKeyboardSynthesizer::startSession(bool persist, QString restoreToken)
{
    QPointer<PortalKeyboardSynthesizer> self(this);
    // A backend that ends meanwhile fails what it was asked: no answer of the desktop's.
    const quint64 lossesBefore = m_desktopLosses;
    const auto unanswered = [&] { return m_desktopLosses != lossesBefore; };
    const QString token = PortalBus::newToken();
    const QVariantMap sessionOptions{{QStringLiteral("session_handle_token"), token}};
    const PortalResponse created = co_await m_bus.request(remoteDesktopInterface, QStringLiteral("CreateSession"),
                                                          QVariantList(), sessionOptions, m_clock, m_timing.answer);
    if (!self) co_return PortalResponse::Code::noAnswer;
    if (!created.succeeded()) co_return unanswered() ? PortalResponse::Code::noAnswer : PortalResponse::Code::failed;
    m_session = m_bus.openedSession(created, token, this, SLOT(onSessionClosed(QDBusMessage)));
    const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));

    const QVariantList sessionArgument{session};
    QVariantMap devices{{QStringLiteral("types"), keyboardDevice}};
    if (persist) {
        // Until the user revokes it in the desktop's settings.
        devices.insert(QStringLiteral("persist_mode"), uint(2));
        if (!restoreToken.isEmpty()) devices.insert(QStringLiteral("restore_token"), restoreToken);
    }
    const PortalResponse selected = co_await m_bus.request(remoteDesktopInterface, QStringLiteral("SelectDevices"),
                                                           sessionArgument, devices, m_clock, m_timing.answer);
    if (!self) co_return PortalResponse::Code::noAnswer;
    if (!selected.succeeded()) {
        closeSession();
        co_return unanswered() ? PortalResponse::Code::noAnswer : PortalResponse::Code::failed;
    }
    const QVariantList startArguments{session, QString()};
    const PortalResponse started =
        co_await m_bus.request(remoteDesktopInterface, QStringLiteral("Start"), startArguments, QVariantMap(), m_clock,
                               m_timing.consentDialog, m_stopWaiting);
    if (!self) co_return PortalResponse::Code::noAnswer;
    const bool keyboard = started.results.value(QStringLiteral("devices")).toUInt() & keyboardDevice;
    if (!started.succeeded() || !keyboard) {
        // The request is closed by now where it was given up on: its dialog went first.
        closeSession();
        if (started.code == PortalResponse::Code::cancelled) co_return PortalResponse::Code::cancelled;
        if (started.code == PortalResponse::Code::noAnswer || unanswered()) co_return PortalResponse::Code::noAnswer;
        co_return PortalResponse::Code::failed;
    }
    // The next start's token; none where the portal would not persist the session.
    if (persist) m_restoreToken.store(started.results.value(QStringLiteral("restore_token")).toString());
    // Some compositors lose the first key of a new input device: let it be a harmless one.
    sendKeysym(keysymShift, false);
    co_return PortalResponse::Code::success;
}

void PortalKeyboardSynthesizer::setConsent(SyntheticKeysConsent consent)
{
    if (consent == m_consent) return;
    m_consent = consent;
    if (m_consentObserver) m_consentObserver();
    Q_EMIT consentChanged();
}

void PortalKeyboardSynthesizer::sendKeysym(int keysym, bool down, bool endsChord)
{
    if (m_session.isEmpty()) {
        if (endsChord && m_shortcuts) m_shortcuts->endSyntheticChord(m_timing.echo);
        return;
    }
    m_keys.push_back({keysym, down, endsChord});
    // Under way until the portal has answered: the program's last wait at exit lets the chord
    // finish, rather than leave a Control down that only the rest of the queue would release.
    // (Counted as a waiting awaiter, not a hop: a virtual clock's settling never waits for it.)
    detail::awaiterSuspended();
    sendNextKey();
}

QVariantList PortalKeyboardSynthesizer::keyArguments(const QueuedKey &key) const
{
    return {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), key.keysym, uint(key.down ? 1 : 0)};
}

void PortalKeyboardSynthesizer::dropFrontKey()
{
    const QueuedKey key = m_keys.front();
    m_keys.pop_front();
    detail::awaiterReleased();
    if (key.endsChord && m_shortcuts) m_shortcuts->endSyntheticChord(m_timing.echo);
}

void PortalKeyboardSynthesizer::sendNextKey()
{
    while (!m_keyInFlight && !m_keys.empty()) {
        const QueuedKey key = m_keys.front();
        if (m_session.isEmpty() || (key.down && m_keyRefused)) {
            // Releases still go: a key that did get down must not stay held.
            dropFrontKey();
            continue;
        }
        // On the bus's one queue, behind whatever portal call went before and ahead of the
        // session's Close.
        m_keyInFlight = true;
        m_bus.send(
            portalObjectPath, remoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"), keyArguments(key), this,
            [this](bool refused) { onKeyAnswered(refused); }, m_timing.answer);
        return;
    }
    if (!m_keyInFlight && m_keys.empty()) m_keyRefused = false;
}

void PortalKeyboardSynthesizer::onKeyAnswered(bool refused)
{
    m_keyInFlight = false;
    if (m_keys.empty()) return;
    if (refused) {
        m_keyRefused = true;
        ++m_refusedKeys;
    }
    dropFrontKey();
    sendNextKey();
}

void PortalKeyboardSynthesizer::closeSession()
{
    if (!m_session.isEmpty()) {
        // The keys still queued go first, in their order, then the Close: a Close that overtook
        // them would leave the Control of a chord down in the desktop. The one under way is on the
        // bus's queue already.
        for (std::size_t i = m_keyInFlight ? 1 : 0; i < m_keys.size(); ++i) {
            const QueuedKey &key = m_keys[i];
            if (!(key.down && m_keyRefused))
                m_bus.send(portalObjectPath, remoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"),
                           keyArguments(key));
        }
        m_bus.closeSession(m_session, this, SLOT(onSessionClosed(QDBusMessage)));
        m_session.clear();
    }
    while (!m_keys.empty()) dropFrontKey();
    m_keyInFlight = false;
}

void PortalKeyboardSynthesizer::onDesktopGone()
{
    ++m_desktopLosses;
    // A request under way learns it from its own answers.
    if (m_session.isEmpty() || m_asking) return;
    // Keys sent on the old session would reach a backend that does not know it.
    closeSession();
    setConsent(SyntheticKeysConsent::notAsked);
    // As at a start: where a token restores the session, it opens again without a dialog; a
    // dialog out of the blue would take the focus from the user's work, so without a token the
    // user asks when they choose to.
    if (!m_restoreToken.load().isEmpty()) (void)requestConsent();
}

void PortalKeyboardSynthesizer::onSessionClosed(const QDBusMessage &closed)
{
    // The portal closes a session whose start the user refused, and its Closed may already be on
    // its way when we close that session ourselves: the user's answer stands.
    if (closed.path() != m_session) return;
    // The user ended remote control from the desktop, or the portal went away: ask again first.
    m_session.clear();
    setConsent(SyntheticKeysConsent::notAsked);
}

} // namespace klarinto
