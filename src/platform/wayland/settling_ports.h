#pragma once

// The ports a Wayland session gets where a backend on the program's own Wayland connection may
// serve: that backend once it is set up, the session's other backend when it turns out it cannot
// (the compositor offers no such protocol, or never answered). The choice is made once, when the
// backend's readiness settles, and holds for the program's life. Until then nothing is lost or
// guessed: reads and the consent request wait for the choice within their own deadlines, and
// writes and keys are refused as a busy clipboard or an unavailable keyboard are.

#include "foundation/clock.h"
#include "platform/clipboard.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/wayland/readiness.h"

#include <functional>
#include <memory>

namespace klarinto {

namespace detail {

// Main thread. The Wayland backend, or the fallback made on first need once that one failed.
template <typename Port>
class SettlingChoice
{
public:
    SettlingChoice(std::unique_ptr<Port> wayland, std::shared_ptr<Readiness> readiness,
                   std::function<std::unique_ptr<Port>()> fallback)
        : m_wayland(std::move(wayland)), m_readiness(std::move(readiness)), m_makeFallback(std::move(fallback))
    {}

    // Null while the backend's readiness is pending.
    Port *chosen()
    {
        if (m_chosen) return m_chosen;
        const Readiness::State state = m_readiness ? m_readiness->state() : Readiness::State::failed;
        if (state == Readiness::State::pending) return nullptr;
        // The Wayland backend stays either way: dropping it could wait on a connection's thread.
        m_chosen = state == Readiness::State::ready ? m_wayland.get() : fallback();
        return m_chosen;
    }
    Port *wayland() const { return m_wayland.get(); }
    // The other backend, made on first need, whether or not it is chosen.
    Port *fallback()
    {
        if (!m_fallback) m_fallback = m_makeFallback();
        return m_fallback.get();
    }
    // Waits at most `within` for the choice; resumes on the caller's thread.
    QCoro::Task<Port *> choose(Clock &clock, Duration within)
    {
        if (Port *port = chosen()) co_return port;
        const Readiness::State settled = co_await m_readiness->wait(clock, within);
        (void)settled;
        co_return chosen();
    }
    // Waits for the choice until the backend's own deadline has passed.
    QCoro::Task<Port *> choose(Clock &clock)
    {
        if (Port *port = chosen()) co_return port;
        const auto left = m_readiness->deadline() - std::chrono::steady_clock::now();
        Port *port = co_await choose(clock, std::max(Duration::zero(), left) + std::chrono::milliseconds(1));
        co_return port;
    }

private:
    std::unique_ptr<Port> m_wayland;
    std::shared_ptr<Readiness> m_readiness;
    std::function<std::unique_ptr<Port>()> m_makeFallback;
    std::unique_ptr<Port> m_fallback;
    Port *m_chosen = nullptr;
};

} // namespace detail

class SettlingClipboard : public ClipboardPort
{
public:
    // `readiness` is `wayland`'s; null `wayland` goes straight to the fallback.
    SettlingClipboard(std::unique_ptr<ClipboardPort> wayland, std::shared_ptr<Readiness> readiness,
                      std::function<std::unique_ptr<ClipboardPort>()> fallback, Clock &clock);

    // Null until chosen.
    ClipboardPort *chosen() { return m_choice.chosen(); }

    // Rises by one at the choice itself: what was read before it cannot be compared with after.
    quint64 changeCount() override;
    QCoro::Task<std::optional<QList<ClipboardRepresentation>>> snapshot(std::chrono::milliseconds deadline) override;
    // Asked again of the chosen backend once there is one; not prepared before.
    void prepareToWrite() override;
    bool isPrepared() override;
    bool write(const QList<ClipboardRepresentation> &representations) override;
    bool writeTransientText(const QString &text) override;
    bool reachesOtherPrograms() override;
    int dataRequestCount() override;
    QCoro::Task<SelectionTextRead> primarySelectionText(qint64 ownerProcessIdentifier,
                                                        std::chrono::milliseconds deadline) override;
    quint64 primaryChangeCount() override;
    QCoro::Task<SelectionTextRead> primaryText(std::chrono::milliseconds deadline) override;
    bool writeTransientPrimaryText(const QString &text) override;
    bool restorePrimaryText(const std::optional<QString> &text) override;

private:
    // What remains of a read's deadline once the choice is made.
    std::chrono::milliseconds left(TimePoint start, std::chrono::milliseconds deadline) const;

    detail::SettlingChoice<ClipboardPort> m_choice;
    Clock &m_clock;
    bool m_preparePending = false;
};

class SettlingKeyboardSynthesizer : public KeyboardSynthesizer
{
public:
    SettlingKeyboardSynthesizer(std::unique_ptr<KeyboardSynthesizer> wayland, std::shared_ptr<Readiness> readiness,
                                std::function<std::unique_ptr<KeyboardSynthesizer>()> fallback, Clock &clock);

    KeyboardSynthesizer *chosen() { return m_choice.chosen(); }

    bool isAvailable() override;
    bool modifiersHeld() override;
    bool press(SyntheticShortcut shortcut) override;
    bool release(SyntheticShortcut shortcut) override;
    QCoro::Task<bool> chordDelivered(SyntheticShortcut shortcut) override;
    // While unchosen, the other keyboard's answer: the compositors that lend a keyboard of our own
    // need no consent and offer no portal, so that one is what the session meets. The request at
    // start waits for the choice and asks the chosen keyboard.
    SyntheticKeysConsent consent() override;
    QCoro::Task<SyntheticKeysConsent> requestConsent() override;
    // Both keyboards report to it, and the choice itself counts as a change: the reading passes
    // from the other keyboard to the chosen one.
    void observeConsent(std::function<void()> changed) override;

private:
    // Shared with the keyboards and the choice's callback, which may come after this is gone.
    std::shared_ptr<std::function<void()>> m_consentObserver = std::make_shared<std::function<void()>>();
    std::shared_ptr<Readiness> m_readiness;
    detail::SettlingChoice<KeyboardSynthesizer> m_choice;
    Clock &m_clock;
};

} // namespace klarinto
