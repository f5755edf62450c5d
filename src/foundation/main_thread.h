#pragma once
// Guards the methods of main-thread objects (the controller, stores, views). A debug build stops at
// the first call from another thread (Q_ASSERT); a release build keeps running and logs one warning
// line naming the function, since crashing a user's dictation would be worse than the race.
//
//   void DictationController::failDictation(...) { assertMainThread(); ... }

#include <chrono>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace klarinto {

// True on the thread of the QCoreApplication (and when there is none yet).
bool isMainThread();

// Names the calling function. Under clang 14, libstdc++ 12 has no std::source_location (it needs a
// builtin of clang 15): there the name comes without its class and parameters.
#if defined(__cpp_lib_source_location)
void assertMainThread(std::source_location where = std::source_location::current());
#else
void assertMainThread(const char *function = __builtin_FUNCTION());
#endif

// The kit's work still under way on any thread: coroutines waiting for a result and the hops that
// bring results back to their threads.
int pendingAsyncWork();

// At the program's exit, after the event loop has ended: runs this thread's events until every
// cancelled or finishing task has come back and ended (so none is left suspended, holding what it
// owns, when the objects go), but never longer than `limit`. Returns whether all of it ended.
bool drainPendingAsyncWork(std::chrono::milliseconds limit);

} // namespace klarinto
