#pragma once

#include "writing/text_kit.h"

#include <QString>

#include <vector>

namespace klarinto {

// Writes spoken euro amounts and Dutch clock times in their written form: "12,50 euro" gives
// "€12,50", "om acht uur" gives "om 08:00 uur", "kwart over drie" gives "03:15 uur". A clock time
// stays as spoken when "avond", "middag" or "nacht" stands in the same sentence nearby, and
// "een uur of drie" (about three o'clock) is no clock time. Pure; any thread.
QString normalizeAmountsAndTimes(const QString &text);

// The five compiled patterns, in the order they run, for the check that all of them compile.
std::vector<text::Regex> amountAndTimePatterns();

} // namespace klarinto
