// The deterministic writing rules run synchronously on the main thread for every dictation;
// these measure them on a long, realistic dictation.

#include "writing/amounts_and_times.h"
#include "writing/built_in_jargon_correction_policy.h"
#include "writing/dutch_transcript_formatter.h"

#include <benchmark/benchmark.h>

using klarinto::BuiltInJargonCorrectionPolicy;
using klarinto::DutchTranscriptFormatter;

namespace {

QString dictation()
{
    const QString paragraph = QStringLiteral(
        "Eh, ik wil het even hebben over de reactie op het nieuwe dashboard... We gaan dinsdag, oh nee, we gaan "
        "woensdag om half drie met het team zitten. Het kost ongeveer 1.250,50 euro en het is ge controleerd door "
        "Sébastien. Mail het naar jan punt jansen apenstaartje voorbeeld punt nl of kijk op klarinto punt nl. "
        "Ik ik denk dat we de sexy en cloud design moeten aanpassen, en de pull request met de div moet nog "
        "door cloud code worden nagekeken. Om acht uur 's avonds wil ik vrijnemen. ");
    QString text;
    for (int i = 0; i < 4; ++i) text += paragraph;
    return text;
}

void mechanicalPass(benchmark::State &state)
{
    const QString text = dictation();
    for (auto _ : state) {
        QString s = DutchTranscriptFormatter::removeControlCharacters(text);
        s = DutchTranscriptFormatter::removeTrailingAsterisks(s);
        s = DutchTranscriptFormatter::normalizeEllipses(s);
        s = DutchTranscriptFormatter::joinSplitParticiple(s);
        benchmark::DoNotOptimize(DutchTranscriptFormatter::splitVrijNemen(s));
    }
}
BENCHMARK(mechanicalPass)->Unit(benchmark::kMicrosecond);

void fullDutchFormat(benchmark::State &state)
{
    const QString text = dictation();
    for (auto _ : state) benchmark::DoNotOptimize(DutchTranscriptFormatter::format(text));
}
BENCHMARK(fullDutchFormat)->Unit(benchmark::kMicrosecond);

void jargonRules(benchmark::State &state)
{
    const QString text = dictation();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuiltInJargonCorrectionPolicy::applyContextualRules(
            BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), text)));
}
BENCHMARK(jargonRules)->Unit(benchmark::kMicrosecond);

void amountsAndTimes(benchmark::State &state)
{
    const QString text = dictation();
    for (auto _ : state) benchmark::DoNotOptimize(klarinto::normalizeAmountsAndTimes(text));
}
BENCHMARK(amountsAndTimes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
