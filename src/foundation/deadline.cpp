/*
 * Turns seconds into a bounded millisecond wait.
 */
#include "foundation/deadline.h"

#include <cmath>

namespace klarinto {

Duration clampedDeadline(double seconds, double lowest, double highest)
{
    // Written as a negation so that NaN also becomes lowest.
    if (!(seconds > lowest)) seconds = lowest;
    if (seconds > highest) seconds = highest;
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

} // namespace klarinto
