// The deterministic writing rules run synchronously on the main thread for every dictation;
// these measure them on a long, realistic dictation, and on 20 KB made of nothing but the words
// that set each rule going: the rules must stay linear in the text, whatever it holds.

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

// The words repeated, separated by blanks, up to about 20 KB of UTF-8.
QString triggerTranscript(const QString &words)
{
    QString text;
    while (text.toUtf8().size() < 20 * 1024) text += words + u' ';
    return text;
}

// Self-corrections, false starts, fillers, stuttered pronouns, spoken addresses and domains
// (hyphen-joined ones too), stray punctuation and blank runs.
QString formatTriggers()
{
    return triggerTranscript(
        QStringLiteral("ik wil eh ik wil nee ik bedoel oh nee, toch wunsdag ik ik je je dan dan we we uhm, "
                       "jan punt jansen apenstaartje voorbeeld punt nl www-punt-klarinto-punt-com a-punt-b-punt-c punt "
                       "punt voor punt klarinto punt xyz ;  , . het nieuwste van het nieuwste"));
}

QString jargonTriggers()
{
    return triggerTranscript(QStringLiteral(
        "cloud code sexy en cloud design klad klaat hoek div pull request Figma front weight figma vuil "
        "sub a base sub base Superbase kave lin moedboard bepaalen cloud, schrijf vraag cloud om de tekst"));
}

QString amountAndTimeTriggers()
{
    return triggerTranscript(
        QStringLiteral("om acht uur om 8.30 om 14:05 uur half drie kwart over vier tien voor acht om een uur of drie "
                       "€ 1.250,50 euro 12,5 euro 25 Euro avond middag nacht."));
}

QString mechanicalTriggers()
{
    return triggerTranscript(QStringLiteral("ge controleerd vrijnemen vrij nemen ... …. ** \x07 o.a. bijv."));
}

// Each rule runs on the long dictation (microseconds) and on the trigger words of its own rule
// (milliseconds for 20 KB).
void mechanicalPass(benchmark::State &state, QString (*makeText)())
{
    const QString text = makeText();
    for (auto _ : state) {
        QString s = DutchTranscriptFormatter::removeControlCharacters(text);
        s = DutchTranscriptFormatter::removeTrailingAsterisks(s);
        s = DutchTranscriptFormatter::normalizeEllipses(s);
        s = DutchTranscriptFormatter::joinSplitParticiple(s);
        benchmark::DoNotOptimize(DutchTranscriptFormatter::splitVrijNemen(s));
    }
}
BENCHMARK_CAPTURE(mechanicalPass, dictation, &dictation)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mechanicalPass, triggerWords, &mechanicalTriggers)->Unit(benchmark::kMillisecond);

void fullDutchFormat(benchmark::State &state, QString (*makeText)())
{
    const QString text = makeText();
    for (auto _ : state) benchmark::DoNotOptimize(DutchTranscriptFormatter::format(text));
}
BENCHMARK_CAPTURE(fullDutchFormat, dictation, &dictation)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fullDutchFormat, triggerWords, &formatTriggers)->Unit(benchmark::kMillisecond);

void jargonRules(benchmark::State &state, QString (*makeText)())
{
    const QString text = makeText();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuiltInJargonCorrectionPolicy::applyContextualRules(
            BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), text)));
}
BENCHMARK_CAPTURE(jargonRules, dictation, &dictation)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(jargonRules, triggerWords, &jargonTriggers)->Unit(benchmark::kMillisecond);

void amountsAndTimes(benchmark::State &state, QString (*makeText)())
{
    const QString text = makeText();
    for (auto _ : state) benchmark::DoNotOptimize(klarinto::normalizeAmountsAndTimes(text));
}
BENCHMARK_CAPTURE(amountsAndTimes, dictation, &dictation)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(amountsAndTimes, triggerWords, &amountAndTimeTriggers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
