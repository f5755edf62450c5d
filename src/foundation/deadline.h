#pragma once
// Bounds a wait on work that may hang (the audio drain, the final transcription, a direct insertion,
// a rewrite): the caller always has an answer within the deadline and decides what a timeout
// means. Nothing can stop the work by force; the loser is only told, through its CancelToken, and
// its late result is dropped.
//
//   auto result = co_await runWithDeadline(clock, 2s,
//       [session](CancelToken racer) { return session->drain(racer); }, taskToken);
//   if (result.timedOut()) ...; else use(*result.value);
//
// The first result wins: a value that arrives before the timer is never reported as a timeout.
// An operation that throws before the deadline ends the race at once, both racers cancelled, and
// its exception reaches the caller as it was thrown (its own type, not wrapped); an exception after
// the deadline is dropped with the late result. Callers whose operation can throw catch its type.
// Cancelling `awaiting` (the token of the task that awaits the race) ends the race with timedOut at
// once and cancels both racers. The race resumes its caller on the caller's thread.

#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "foundation/detail/hop.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace klarinto {

// What a race against a deadline gives its caller.
template <typename T>
struct DeadlineResult {
    std::optional<T> value; // empty: the deadline came first, or the awaiting task was cancelled

    static DeadlineResult timedOutResult() { return {}; }
    bool timedOut() const { return !value.has_value(); }
    friend bool operator==(const DeadlineResult &, const DeadlineResult &) = default;
};

// seconds clamped to [lowest, highest], as whole milliseconds (halves away from zero).
Duration clampedDeadline(double seconds, double lowest, double highest);

namespace detail {

// Operations that can stop early take the racer's token; the others take nothing.
template <typename Op>
auto invokeOperation(Op &operation, const CancelToken &racer)
{
    if constexpr (std::is_invocable_v<Op &, CancelToken>)
        return operation(racer);
    else
        return operation();
}

template <typename Op>
using RaceValue = typename TaskValue<decltype(invokeOperation(std::declval<Op &>(), CancelToken()))>::type;

template <typename T>
using Race = Completion<DeadlineResult<T>>;

template <typename T, typename Op>
QCoro::Task<> raceOperation(Op operation, CancelToken racer, std::shared_ptr<Race<T>> race)
{
    try {
        T result = co_await invokeOperation(operation, racer);
        if (!racer.isCancelled()) race->setValue({std::move(result)});
    } catch (...) {
        if (!racer.isCancelled()) race->setException(std::current_exception());
    }
}

template <typename T>
QCoro::Task<> raceTimer(Clock &clock, Duration deadline, CancelToken racer, std::shared_ptr<Race<T>> race)
{
    co_await clock.sleep(deadline, racer);
    if (!racer.isCancelled()) race->setValue(DeadlineResult<T>::timedOutResult());
}

} // namespace detail

// `operation(CancelToken)` (or `operation()`) returns QCoro::Task<T>; it starts on the calling
// thread and is kept alive until it ends. `clock` must outlive the race.
template <typename Op, typename T = detail::RaceValue<Op>>
QCoro::Task<DeadlineResult<T>> runWithDeadline(Clock &clock, Duration deadline, Op operation, CancelToken awaiting = {})
{
    if (awaiting.isCancelled()) co_return DeadlineResult<T>::timedOutResult();
    auto race = std::make_shared<detail::Race<T>>();
    CancelToken operationRacer;
    CancelToken timerRacer;
    auto awaitingCancelled = awaiting.onCancel([race] { race->setValue(DeadlineResult<T>::timedOutResult()); });
    detail::raceOperation<T>(std::move(operation), operationRacer, race);
    detail::raceTimer<T>(clock, deadline, timerRacer, race);
    std::optional<DeadlineResult<T>> result;
    std::exception_ptr error;
    try {
        result = co_await detail::await(race);
    } catch (...) {
        error = std::current_exception();
    }
    // Both racers end now, whoever won: a failed operation must not leave its timer sleeping.
    operationRacer.cancel();
    timerRacer.cancel();
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

} // namespace klarinto
