// The safe text is made on the main thread between the end of the transcription and the
// delivery of every dictation; this measures it for an ordinary 100-word dictation with a
// personal dictionary of 50 terms, and the analyzers' verdict on a rewrite of it.

#include "writing/rewrite_analyzers.h"
#include "writing/safe_writing_pipeline.h"

#include <benchmark/benchmark.h>

using namespace klarinto;

namespace {

// 100 words as the recogniser writes them: fillers, a self-correction, an amount, a clock time,
// jargon and two spoken forms of dictionary terms.
QString dictation()
{
    return QStringLiteral(
        "eh ik wil het even hebben over de nieuwe versie van velo trix die we morgen aan het team laten zien. "
        "we gaan dinsdag, oh nee, we gaan woensdag om half drie met de klant zitten en dan bespreken we de "
        "offerte van 1.250,50 euro. ik ik denk dat de figma vuil nog niet klopt en dat de front weight in de "
        "kop te zwaar is. kwarta plan moet ook nog worden bijgewerkt voordat we het versturen. kun je dat "
        "vandaag nog controleren en mij een berichtje sturen als het klaar is? ik wil vrijdag vrijnemen dus "
        "het moet echt deze week af. dank je wel");
}

PersonalDictionaryEntries dictionary()
{
    PersonalDictionaryEntries entries;
    entries.append({QUuid::createUuid(),
                    QStringLiteral("Velotrix"),
                    {QStringLiteral("velo trix")},
                    PersonalDictionaryCategory::brand,
                    true,
                    PersonalDictionaryOrigin::manual});
    entries.append({QUuid::createUuid(),
                    QStringLiteral("KwartaPlan"),
                    {QStringLiteral("kwarta plan")},
                    PersonalDictionaryCategory::brand,
                    true,
                    PersonalDictionaryOrigin::manual});
    for (int i = 0; i < 48; ++i)
        entries.append({QUuid::createUuid(),
                        QStringLiteral("Term%1").arg(i),
                        {QStringLiteral("term %1").arg(i), QStringLiteral("termijn nummer %1").arg(i)},
                        PersonalDictionaryCategory::term,
                        true,
                        PersonalDictionaryOrigin::manual});
    sortIntoDictionaryOrder(entries);
    return entries;
}

void safeText(benchmark::State &state)
{
    const QString raw = dictation();
    const PersonalDictionaryEntries entries = dictionary();
    const auto style = WritingStyleLevel(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(SafeWritingPipeline::safeText(raw, style, entries));
}
BENCHMARK(safeText)
    ->Arg(int(WritingStyleLevel::exact))
    ->Arg(int(WritingStyleLevel::polished))
    ->Unit(benchmark::kMicrosecond);

void analyzers(benchmark::State &state)
{
    const QString safe = SafeWritingPipeline::safeText(dictation(), WritingStyleLevel::polished, dictionary());
    QString rewrite = safe;
    rewrite.replace(QStringLiteral("nieuwe"), QStringLiteral("laatste"));
    if (rewrite == safe) state.SkipWithError("the rewrite must differ from the safe text");
    const QStringList terms = protectedTerms(dictionary());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextChangeAnalyzer::classify(safe, rewrite, terms));
        benchmark::DoNotOptimize(SemanticRewriteAnalyzer::classify(safe, rewrite, terms));
    }
}
BENCHMARK(analyzers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
