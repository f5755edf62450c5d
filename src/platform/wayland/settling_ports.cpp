/*
 * Clipboard and keyboard ports that pass each call on to one of two backends, the Wayland one or
 * the fallback, as m_choice decides. Synchronous calls ask chosen() each time and deal with null
 * themselves, mostly by answering false or zero, while the clipboard's reading coroutines and
 * requestConsent() wait in choose(). Once a backend is chosen the pointer stays the same. The work
 * belongs to the main thread; the readiness callback in the keyboard's constructor may run
 * elsewhere and only hands a call over to it.
 */
#include "platform/wayland/settling_ports.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace klarinto {

SettlingClipboard::SettlingClipboard(std::unique_ptr<ClipboardPort> wayland, std::shared_ptr<Readiness> readiness,
                                     std::function<std::unique_ptr<ClipboardPort>()> fallback, Clock &clock)
    : m_choice(std::move(wayland), std::move(readiness), std::move(fallback)), m_clock(clock)
{}

// Of a 500 ms deadline with 120 ms spent on the choice, 380 ms remain for the backend. A choice
// that took longer than the deadline leaves 0, not a negative time.
std::chrono::milliseconds SettlingClipboard::left(TimePoint start, std::chrono::milliseconds deadline) const
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - start);
    return std::max(std::chrono::milliseconds::zero(), deadline - spent);
}

// 0 stands for the time before the choice, so a backend whose own count is 0 reads as 1, and one
// at 7 as 8. Comparing counts therefore shows the choice as a change.
quint64 SettlingClipboard::changeCount()
{
    ClipboardPort *port = chosen();
    return port ? 1 + port->changeCount() : 0;
}

quint64 SettlingClipboard::primaryChangeCount()
{
    ClipboardPort *port = chosen();
    return port ? 1 + port->primaryChangeCount() : 0;
}

// The start is taken before choose(), so waiting for the backend and reading from it share one
// deadline. The clock and the choice are used again after the wait, so this object must outlive
// the task.
QCoro::Task<std::optional<QList<ClipboardRepresentation>>> SettlingClipboard::snapshot(
    std::chrono::milliseconds deadline)
{
    const TimePoint start = m_clock.now();
    ClipboardPort *port = co_await m_choice.choose(m_clock, deadline);
    if (!port) co_return std::nullopt; // not in time: as an owner that did not hand its formats over
    auto formats = co_await port->snapshot(left(start, deadline));
    co_return formats;
}

QCoro::Task<SelectionTextRead> SettlingClipboard::primarySelectionText(qint64 ownerProcessIdentifier,
                                                                       std::chrono::milliseconds deadline)
{
    const TimePoint start = m_clock.now();
    ClipboardPort *port = co_await m_choice.choose(m_clock, deadline);
    // No backend in time gives a default-made result, not an error.
    if (!port) co_return SelectionTextRead{};
    const SelectionTextRead read = co_await port->primarySelectionText(ownerProcessIdentifier, left(start, deadline));
    co_return read;
}

QCoro::Task<SelectionTextRead> SettlingClipboard::primaryText(std::chrono::milliseconds deadline)
{
    const TimePoint start = m_clock.now();
    ClipboardPort *port = co_await m_choice.choose(m_clock, deadline);
    if (!port) co_return SelectionTextRead{};
    const SelectionTextRead read = co_await port->primaryText(left(start, deadline));
    co_return read;
}

// A request before the choice is kept as a flag, so several of them become one, and isPrepared()
// hands it on.
void SettlingClipboard::prepareToWrite()
{
    if (ClipboardPort *port = chosen())
        port->prepareToWrite();
    else
        m_preparePending = true;
}

bool SettlingClipboard::isPrepared()
{
    ClipboardPort *port = chosen();
    if (!port) return false;
    // The first call after the choice passes the kept request on before it reads the backend's
    // answer. A caller that prepared too early has to ask here or prepare again, or the backend
    // does not hear of it.
    if (m_preparePending) {
        m_preparePending = false;
        port->prepareToWrite();
    }
    return port->isPrepared();
}

// Refused, not queued, while nothing is chosen: the caller has to write again later.
bool SettlingClipboard::write(const QList<ClipboardRepresentation> &representations)
{
    ClipboardPort *port = chosen();
    return port && port->write(representations);
}

bool SettlingClipboard::writeTransientText(const QString &text)
{
    ClipboardPort *port = chosen();
    return port && port->writeTransientText(text);
}

bool SettlingClipboard::reachesOtherPrograms()
{
    ClipboardPort *port = chosen();
    return port && port->reachesOtherPrograms();
}

int SettlingClipboard::dataRequestCount()
{
    ClipboardPort *port = chosen();
    return port ? port->dataRequestCount() : 0;
}

bool SettlingClipboard::writeTransientPrimaryText(const QString &text)
{
    ClipboardPort *port = chosen();
    return port && port->writeTransientPrimaryText(text);
}

bool SettlingClipboard::restorePrimaryText(const std::optional<QString> &text)
{
    ClipboardPort *port = chosen();
    return port && port->restorePrimaryText(text);
}

namespace {

// Passes a keyboard's report on to whoever observes the settling keyboard at the time.
std::function<void()> forwardingTo(std::shared_ptr<std::function<void()>> observer)
{
    // The observer is looked up in the shared slot at each call, so one set after the keyboards
    // were connected is still reached, and an empty slot is skipped.
    return [observer = std::move(observer)] {
        if (*observer) (*observer)();
    };
}

} // namespace

// `readiness` is copied into m_readiness before it is moved into m_choice, and m_consentObserver
// must exist by then too, so the members' declaration order matters. Both keyboards report to the
// same slot: the Wayland one is connected here, the fallback when it is made.
SettlingKeyboardSynthesizer::SettlingKeyboardSynthesizer(std::unique_ptr<KeyboardSynthesizer> wayland,
                                                         std::shared_ptr<Readiness> readiness,
                                                         std::function<std::unique_ptr<KeyboardSynthesizer>()> fallback,
                                                         Clock &clock)
    : m_readiness(readiness), m_choice(std::move(wayland), std::move(readiness),
                                       [fallback = std::move(fallback), forward = forwardingTo(m_consentObserver)] {
                                           std::unique_ptr<KeyboardSynthesizer> port = fallback();
                                           if (port) port->observeConsent(forward);
                                           return port;
                                       }),
      m_clock(clock)
{
    if (KeyboardSynthesizer *port = m_choice.wayland()) port->observeConsent(forwardingTo(m_consentObserver));
    if (m_readiness) {
        // Settled on the connection's thread: the observer hears of it on the main thread, and
        // not at all once this is gone.
        std::weak_ptr<std::function<void()>> observer = m_consentObserver;
        // If the readiness has settled already, this runs at once, inside the constructor. The
        // slot is still empty then, so a direct call on the main thread reports nothing.
        m_readiness->whenSettled([observer](bool) {
            QCoreApplication *application = QCoreApplication::instance();
            if (!application) return;
            QMetaObject::invokeMethod(application, [observer] {
                if (const auto changed = observer.lock(); changed && *changed) (*changed)();
            });
        });
    }
}

void SettlingKeyboardSynthesizer::observeConsent(std::function<void()> changed)
{
    *m_consentObserver = std::move(changed);
}

bool SettlingKeyboardSynthesizer::isAvailable()
{
    KeyboardSynthesizer *port = chosen();
    return port && port->isAvailable();
}

bool SettlingKeyboardSynthesizer::modifiersHeld()
{
    KeyboardSynthesizer *port = chosen();
    return port && port->modifiersHeld();
}

// False while no keyboard is chosen, and the shortcut is not kept for later.
bool SettlingKeyboardSynthesizer::press(SyntheticShortcut shortcut)
{
    KeyboardSynthesizer *port = chosen();
    return port && port->press(shortcut);
}

bool SettlingKeyboardSynthesizer::release(SyntheticShortcut shortcut)
{
    KeyboardSynthesizer *port = chosen();
    return port && port->release(shortcut);
}

// No waiting for the choice here: press() refuses while nothing is chosen, so there is no chord to
// follow yet.
QCoro::Task<bool> SettlingKeyboardSynthesizer::chordDelivered(SyntheticShortcut shortcut)
{
    KeyboardSynthesizer *port = chosen();
    if (!port) co_return false;
    const bool delivered = co_await port->chordDelivered(shortcut);
    co_return delivered;
}

// Asking the fallback makes it if need be but does not choose it, so a later answer may still come
// from the Wayland keyboard.
SyntheticKeysConsent SettlingKeyboardSynthesizer::consent()
{
    KeyboardSynthesizer *port = chosen();
    return port ? port->consent() : m_choice.fallback()->consent();
}

QCoro::Task<SyntheticKeysConsent> SettlingKeyboardSynthesizer::requestConsent()
{
    // Waits for what is left of the backend's own deadline plus 1 ms, so 301 ms when 300 are left.
    // The extra millisecond takes it past the deadline, where a backend that never answered reads
    // as failed and the fallback is chosen.
    KeyboardSynthesizer *port = co_await m_choice.choose(m_clock);
    if (!port) co_return SyntheticKeysConsent::notAsked;
    const SyntheticKeysConsent consent = co_await port->requestConsent();
    co_return consent;
}

} // namespace klarinto
