/*
 * Hands one model from holder to holder in first-come order. acquire() either takes the free model
 * at once or queues a Waiter and suspends; release() passes the model to the oldest waiter, and
 * cancelWaiter() takes a waiter out of the queue. Each successful acquire() must be matched by one
 * release(), or the queue stands still.
 */
#include "speech/inference_coordinator.h"

#include <algorithm>

namespace klarinto {

using speech::OperationCancelled;

std::shared_ptr<WhisperInferenceCoordinator> WhisperInferenceCoordinator::create()
{
    // The private constructor rules out make_shared. Shared ownership is required, because
    // acquire() relies on weak_from_this().
    return std::shared_ptr<WhisperInferenceCoordinator>(new WhisperInferenceCoordinator);
}

WhisperInferenceCoordinator::WhisperInferenceCoordinator() = default;

bool WhisperInferenceCoordinator::isOccupied() const
{
    std::lock_guard lock(m_mutex);
    return m_isOccupied;
}

qsizetype WhisperInferenceCoordinator::waiterCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_waiters.size());
}

QCoro::Task<void> WhisperInferenceCoordinator::acquire(CancelToken token)
{
    if (token.isCancelled()) throw OperationCancelled();
    const QUuid id = QUuid::createUuid();
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        if (!m_isOccupied) {
            m_isOccupied = true;
            co_return;
        }
        m_waiters.emplace(id, waiter);
        m_waiterOrder.push_back(id);
    }
    // The handler may run on any thread; the lock makes its removal safe there. Registered after
    // the waiter, so a cancellation that came in meanwhile removes it at once.
    std::weak_ptr<WhisperInferenceCoordinator> weak = weak_from_this();
    auto registration = token.onCancel([weak, id] {
        if (auto self = weak.lock()) self->cancelWaiter(id);
    });
    co_await *waiter->resumed;
    if (waiter->cancelled) throw OperationCancelled();
}

void WhisperInferenceCoordinator::cancelWaiter(const QUuid &id)
{
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_waiters.find(id);
        // Whoever removes the entry under the lock decides the outcome. If release() came first,
        // the waiter already owns the model, its acquire() returns normally despite the
        // cancellation, and it must still release.
        if (found == m_waiters.end()) return;
        waiter = found->second;
        m_waiters.erase(found);
        m_waiterOrder.erase(std::remove(m_waiterOrder.begin(), m_waiterOrder.end(), id), m_waiterOrder.end());
        waiter->cancelled = true;
    }
    waiter->resumed->signal();
}

void WhisperInferenceCoordinator::release()
{
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(m_mutex);
        while (!m_waiterOrder.empty() && !next) {
            const QUuid id = m_waiterOrder.front();
            m_waiterOrder.pop_front();
            auto found = m_waiters.find(id);
            if (found == m_waiters.end()) continue;
            next = found->second;
            m_waiters.erase(found);
        }
        // The flag is cleared only when nobody waits. During a hand-over it stays true, so a
        // newcomer cannot slip in before the chosen waiter resumes.
        if (!next) m_isOccupied = false;
    }
    if (next) next->resumed->signal(); // the model passes straight to it: still occupied
}

} // namespace klarinto
