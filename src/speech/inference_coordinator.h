#pragma once

#include "speech/async_support.h"

#include <QUuid>

#include <deque>
#include <map>
#include <memory>

namespace klarinto {

// Lends the speech model to one inference at a time, in arrival order, across all sessions.
// Lives on the thread that made it; every operation is called there. A waiter whose token is
// cancelled leaves the queue with OperationCancelled and never receives the model.
class WhisperInferenceCoordinator : public std::enable_shared_from_this<WhisperInferenceCoordinator> {
public:
    static std::shared_ptr<WhisperInferenceCoordinator> create();

    // Returns once the caller holds the model; throws speech::OperationCancelled.
    QCoro::Task<void> acquire(speech::CancelToken token = {});
    void cancelWaiter(const QUuid &id);
    void release();

    bool isOccupied() const { return m_isOccupied; }
    qsizetype waiterCount() const { return qsizetype(m_waiters.size()); }

private:
    WhisperInferenceCoordinator();

    struct Waiter {
        std::shared_ptr<speech::OneShot> resumed = speech::OneShot::create();
        bool cancelled = false;
    };

    QObject *m_home;
    bool m_isOccupied = false;
    std::map<QUuid, std::shared_ptr<Waiter>> m_waiters;
    std::deque<QUuid> m_waiterOrder;
};

} // namespace klarinto
