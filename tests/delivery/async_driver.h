#pragma once

// Runs a coroutine to its end on the virtual clock, moving time in small steps; a coroutine that
// throws ends the drive with its exception.

#include "foundation/clock.h"
#include "support/task_wait.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace klarinto::testing {

// A task that throws fails the test instead of leaving `out` empty.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    return klarinto::test::storeOrFail(std::move(task), out);
}

// `eachStep` runs after every step, with the virtual time elapsed since the start.
template <typename T>
std::optional<T> driveToEnd(VirtualClock &clock, QCoro::Task<T> task,
                            const std::function<void(Duration)> &eachStep = {},
                            Duration step = std::chrono::milliseconds(10), Duration limit = std::chrono::seconds(30))
{
    klarinto::test::TaskOutcome<T> out;
    auto runner = klarinto::test::record(std::move(task), &out);
    const TimePoint start = clock.now();
    VirtualClock::settle();
    while (!out.done() && clock.now() - start < limit) {
        clock.advance(step);
        if (eachStep) eachStep(clock.now() - start);
        VirtualClock::settle();
    }
    if (out.error) std::rethrow_exception(out.error); // fails the test with the task's own error
    return out.value;
}

} // namespace klarinto::testing
