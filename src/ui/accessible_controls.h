#pragma once

namespace klarinto {

// Tells a screen reader which of the views' buttons and pickers cannot be used now. This Qt reports
// every control of a view as enabled, so a greyed-out button is read as one to press. Installed
// once by prepareEngine; main thread.
void installAccessibleControlStates();

} // namespace klarinto
