#pragma once
// Cancellation for our coroutines. QCoro tasks cannot be cancelled from outside, so every piece of
// long-running work carries a CancelToken and checks it (or hands it to Clock::sleep) at its
// suspension points. TaskSlot is the "optional task field" of a main-thread owner: starting new work
// cancels the old one, and a finished task clears the field only while it is still the task held,
// so a stale task ending late can never wipe out the handle of the task that replaced it.
//
//   m_slot.start([self = QPointer(this), clock](CancelToken token) -> QCoro::Task<> {
//       const bool slept = co_await clock->sleep(20s, token);
//       if (!slept || !self) co_return;   // cancelled, or the owner is gone
//       self->onWatchdog();
//   });
//   m_slot.cancel();   // superseded or shutting down

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace klarinto {

// Unregisters its callback when destroyed. Destruction waits for the callback when it is running on
// another thread right now, so the callback's captures stay valid for as long as it runs.
class CancelRegistration
{
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration &&) noexcept = default;
    CancelRegistration &operator=(CancelRegistration &&) noexcept = default;
    void reset() { m_callback.reset(); }

private:
    friend class CancelToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit CancelRegistration(std::unique_ptr<Callback> callback) : m_callback(std::move(callback)) {}
    std::unique_ptr<Callback> m_callback;
};

// A cheap copyable handle to one thread-safe flag; copies share the flag. A default-constructed
// token is a fresh one that nobody has cancelled yet.
class CancelToken
{
public:
    CancelToken() = default;

    void cancel() const { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }

    // Runs `callback` once, on the thread that cancels, or at once on this thread when the token is
    // already cancelled. Callbacks must be short and must not block: they typically post a wake-up.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const
    {
        return CancelRegistration(
            std::make_unique<CancelRegistration::Callback>(m_source.get_token(), std::move(callback)));
    }

    friend bool operator==(const CancelToken &a, const CancelToken &b) { return a.m_source == b.m_source; }

private:
    mutable std::stop_source m_source;
};

// Identifies one task started in a TaskSlot.
struct TaskTicket {
    std::uint64_t id = 0;
    CancelToken token;
};

// Holds the one running task of an owner. Thread-safe; the state is shared with the tasks it
// started so a task outliving its owner can still "finish" harmlessly.
class TaskSlot
{
public:
    TaskSlot() = default;
    ~TaskSlot() { cancel(); }
    TaskSlot(const TaskSlot &) = delete;
    TaskSlot &operator=(const TaskSlot &) = delete;

    // Cancels the task held so far and makes room for a new one, identified by the returned ticket.
    TaskTicket begin()
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->held.token.cancel();
        m_state->held = TaskTicket{++m_state->lastId, CancelToken()};
        return m_state->held;
    }

    // Clears the slot, but only while `ticket` is the task it holds. Returns whether it did.
    bool finish(const TaskTicket &ticket) { return finishIn(*m_state, ticket); }

    // Cancels the held task (if any) and clears the slot.
    void cancel()
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->held.id != 0) m_state->held.token.cancel();
        m_state->held = TaskTicket{};
    }

    bool isActive() const
    {
        std::scoped_lock lock(m_state->mutex);
        return m_state->held.id != 0;
    }

    // The ticket of the held task; id 0 when the slot is empty.
    TaskTicket current() const
    {
        std::scoped_lock lock(m_state->mutex);
        return m_state->held;
    }

    // begin(), then runs `work(token)` (a callable returning QCoro::Task<void>) as a detached task
    // that clears the slot when it ends, unless another task has taken the slot meanwhile. The
    // callable is kept alive until its task ends, so a capturing lambda coroutine is safe here.
    template <typename Work>
    TaskTicket start(Work work)
    {
        TaskTicket ticket = begin();
        runAndFinish(std::move(work), ticket, std::weak_ptr<State>(m_state));
        return ticket;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::uint64_t lastId = 0;
        TaskTicket held;
    };

    static bool finishIn(State &state, const TaskTicket &ticket)
    {
        std::scoped_lock lock(state.mutex);
        if (ticket.id == 0 || state.held.id != ticket.id) return false;
        state.held = TaskTicket{};
        return true;
    }

    template <typename Work>
    static QCoro::Task<> runAndFinish(Work work, TaskTicket ticket, std::weak_ptr<State> state)
    {
        std::exception_ptr error;
        try {
            co_await work(ticket.token);
        } catch (...) {
            error = std::current_exception(); // still clear the slot; nobody awaits a detached task
        }
        if (auto alive = state.lock()) finishIn(*alive, ticket);
        if (error) std::rethrow_exception(error);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace klarinto
