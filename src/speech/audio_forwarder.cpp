/*
 * Moves captured audio packets from a producer thread to a speech session through a fixed ring of
 * slots. An enqueue fills a slot and writes to a wake-up descriptor; a socket notifier on the
 * consumer's thread turns that into a OneShot signal, which resumes the forwardPackets coroutine
 * to empty the ring, awaiting one append per packet. The forwarder and the coroutine share State,
 * so the coroutine can outlive the forwarder. finish() only marks the end of the stream; the
 * consumer reports its own completion through consumerEnded.
 */
#include "speech/audio_forwarder.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace klarinto {

using speech::OneShot;

QString description(SpeechAudioForwarderError error)
{
    switch (error) {
    case SpeechAudioForwarderError::wakeUpUnavailable:
        return audioForwarderWakeUpUnavailableMessage;
    }
    return audioForwarderWakeUpUnavailableMessage;
}

// head and tail only grow: a slot is the index modulo the slot count, and tail - head is the
// number of packets waiting. With 4 slots, head 3 and tail 6, the next packet goes into slot 6 % 4
// = 2; tail becomes 7, and 7 - 3 = 4 means full. Only offer() writes tail and only take() writes
// head, so one producer and one consumer need no lock.
struct SpeechAudioForwarder::State {
    State(int capacity, SpeechAudioForwarderOptions options)
        : slots(size_t(std::max(capacity, 1))), copyBuffer(std::move(options.copyBuffer))
    {
        wakeFd = options.openWakeUp ? options.openWakeUp() : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { onWake(); });
        }
    }

    ~State()
    {
        // The notifier must go before the descriptor it watches is closed.
        notifier.reset();
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Any thread; never blocks (the counter of a non-blocking eventfd cannot realistically
    // overflow, and a failed write only means a wake-up is already pending).
    void wake()
    {
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
        }
    }

    // The consumer's thread.
    void onWake()
    {
        // Reading sets an eventfd's counter back to zero, so many writes merge into one wake-up
        // and the notifier stops firing. A wake-up that finds no waiter is not lost: the consumer
        // is busy then and calls take() again before it waits.
        uint64_t value = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd, &value, sizeof value);
        if (auto waiter = std::exchange(consumerWaiting, nullptr)) waiter->signal();
    }

    void finish()
    {
        finished.store(true);
        wake();
    }

    bool offer(AudioBufferPacket &packet)
    {
        // Announce the offer before looking at `finished`: whoever finishes the stream then
        // either sees this offer in flight or this offer sees the stream finished.
        inFlight.fetch_add(1);
        bool accepted = false;
        if (!finished.load()) {
            const size_t tailNow = tail.load(std::memory_order_relaxed);
            if (tailNow - head.load(std::memory_order_acquire) < slots.size()) {
                slots[tailNow % slots.size()] = std::move(packet);
                // Publishes the filled slot: this release store pairs with the acquire load in
                // take(), so a consumer that sees the new tail also sees the whole packet.
                tail.store(tailNow + 1, std::memory_order_release);
                accepted = true;
            }
        }
        inFlight.fetch_sub(1);
        return accepted;
    }

    std::optional<AudioBufferPacket> take()
    {
        const size_t headNow = head.load(std::memory_order_relaxed);
        if (headNow == tail.load(std::memory_order_acquire)) return std::nullopt;
        AudioBufferPacket packet = std::move(slots[headNow % slots.size()]);
        slots[headNow % slots.size()] = {};
        head.store(headNow + 1, std::memory_order_release);
        return packet;
    }

    // The order of the tests matters: once the stream is finished and no offer is in flight, no
    // later offer can be accepted, so equal indexes then mean empty for good.
    bool ended() const { return finished.load() && inFlight.load() == 0 && head.load() == tail.load(); }

    std::vector<AudioBufferPacket> slots;
    std::atomic<size_t> head{0};
    std::atomic<size_t> tail{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> inFlight{0};
    std::atomic<int> enqueuedBufferCount{0};
    std::atomic<int> droppedBufferCount{0};

    std::function<std::shared_ptr<const AudioPcmBuffer>(const AudioPcmBuffer &)> copyBuffer;
    int wakeFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::shared_ptr<OneShot> consumerWaiting;
    std::optional<int> forwardedBufferCount;
    std::shared_ptr<OneShot> consumerEnded = OneShot::create();
};

namespace {

QCoro::Task<void> forwardPackets(std::shared_ptr<SpeechAudioForwarder::State> state,
                                 std::shared_ptr<SpeechTranscriptionSession> session)
{
    int count = 0;
    for (;;) {
        std::optional<AudioBufferPacket> packet = state->take();
        if (!packet) {
            if (state->ended() || (state->stopped.load() && state->finished.load())) break;
            // No event loop turn lies between the failed take() and the next line, so onWake()
            // cannot run in between and miss the waiter.
            auto waiting = OneShot::create();
            state->consumerWaiting = waiting;
            co_await *waiting;
            continue;
        }
        if (state->stopped.load()) break;
        co_await session->append(std::move(packet->buffer), packet->speechLevel);
        ++count;
    }
    // A stop can leave packets in the ring; taking them releases their buffers.
    while (state->take()) {
    }
    state->forwardedBufferCount = count;
    state->consumerEnded->signal();
}

} // namespace

SpeechAudioForwarder::SpeechAudioForwarder(std::shared_ptr<SpeechTranscriptionSession> session, int capacity,
                                           SpeechAudioForwarderOptions options)
    : m_state(std::make_shared<State>(capacity, std::move(options)))
{
    if (m_state->wakeFd >= 0) {
        // Runs at once up to its first wait; from then on the coroutine frame holds its own
        // references to state and session.
        forwardPackets(m_state, std::move(session));
        return;
    }
    // Nothing could ever wake a consumer: none runs, the stream is over before it began, and a
    // drain ends at once instead of waiting for a wake-up that never comes.
    m_state->finished.store(true);
    m_state->forwardedBufferCount = 0;
    m_state->consumerEnded->signal();
}

SpeechAudioForwarder::~SpeechAudioForwarder()
{
    m_state->finish();
}

std::optional<SpeechAudioForwarderError> SpeechAudioForwarder::error() const
{
    if (m_state->wakeFd < 0) return SpeechAudioForwarderError::wakeUpUnavailable;
    return std::nullopt;
}

void SpeechAudioForwarder::enqueue(const AudioPcmBuffer &buffer, double speechLevel) noexcept
{
    AudioBufferPacket packet{nullptr, speechLevel};
    try {
        packet.buffer =
            m_state->copyBuffer ? m_state->copyBuffer(buffer) : std::make_shared<const AudioPcmBuffer>(buffer);
    } catch (...) {
        // Out of memory on the audio thread: losing this buffer is the only safe answer.
        m_state->droppedBufferCount.fetch_add(1);
        return;
    }
    enqueue(std::move(packet));
}

void SpeechAudioForwarder::enqueue(AudioBufferPacket packet)
{
    if (m_state->offer(packet))
        m_state->enqueuedBufferCount.fetch_add(1);
    else
        m_state->droppedBufferCount.fetch_add(1);
    m_state->wake();
}

QCoro::Task<SpeechAudioForwardingSummary> SpeechAudioForwarder::finishAndDrain()
{
    // The local reference keeps the state alive should the forwarder be destroyed during the wait.
    auto state = m_state;
    state->finish();
    co_await *state->consumerEnded;
    co_return SpeechAudioForwardingSummary{state->enqueuedBufferCount.load(), state->forwardedBufferCount.value_or(0),
                                           state->droppedBufferCount.load()};
}

void SpeechAudioForwarder::stopForwarding()
{
    // Set before finish() wakes the consumer, so that wake-up already finds the stop and appends
    // nothing more.
    m_state->stopped.store(true);
    m_state->finish();
}

} // namespace klarinto
