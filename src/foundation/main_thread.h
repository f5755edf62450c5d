#pragma once
// Guards the methods of main-thread objects (the controller, stores, views). A debug build stops at
// the first call from another thread (Q_ASSERT); a release build keeps running and logs one warning
// line naming the function, since crashing a user's dictation would be worse than the race.
//
//   void DictationController::failDictation(...) { assertMainThread(); ... }

#include <source_location>

namespace klarinto {

// True on the thread of the QCoreApplication (and when there is none yet).
bool isMainThread();

void assertMainThread(std::source_location where = std::source_location::current());

} // namespace klarinto
