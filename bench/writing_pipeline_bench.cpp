// The safe text is made between the end of the transcription and the delivery of every
// dictation; this measures it for an ordinary 100-word dictation with a personal dictionary of
// 50 terms, and the analyzers' verdict on a rewrite of it. Then the worst inputs: texts made of
// nothing but what once made a rule or the dictionary grow faster than the text, at 20,000 and
// 40,000 characters, with the time of the longer one against the shorter one's as the measure
// of linearity (2 for linear work), and a dictionary of 2,000 terms with 12 spoken forms each.

#include "writing/rewrite_analyzers.h"
#include "writing/safe_writing_pipeline.h"

#include "writing/personal_dictionary_file_format.h"

#include <benchmark/benchmark.h>

#include <chrono>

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

// ---- Worst inputs ---------------------------------------------------------------------------

// Years of use: 2,000 terms, each with 12 spoken forms of two or three words.
PersonalDictionaryEntries largeDictionary()
{
    PersonalDictionaryEntries entries;
    for (int i = 0; i < 2000; ++i) {
        QStringList forms;
        for (int j = 0; j < 12; ++j) forms.append(QStringLiteral("merk %1 vorm %2").arg(i).arg(j));
        entries.append({QUuid::createUuid(), QStringLiteral("Merk%1").arg(i), forms, PersonalDictionaryCategory::brand,
                        true, PersonalDictionaryOrigin::manual});
    }
    sortIntoDictionaryOrder(entries);
    return entries;
}

QString repeatedTo(qsizetype length, const QString &piece)
{
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length) text += piece;
    text.truncate(length);
    return text;
}

// A dictionary hit every seven words.
QString dictionaryHits(qsizetype length)
{
    return repeatedTo(length, QStringLiteral("we bespreken merk 17 vorm 3 met het team en "));
}
QString ellipsesInOneToken(qsizetype length)
{
    return repeatedTo(length, QStringLiteral("1…"));
}
QString markerInsideOneWord(qsizetype length)
{
    return repeatedTo(length, QStringLiteral("neem"));
}
// Words of 1,000 letters: the address and number patterns try every start inside them.
QString longWords(qsizetype length)
{
    return repeatedTo(length, QString(1000, u'a') + u' ');
}

const PersonalDictionaryEntries &sharedLargeDictionary()
{
    static const PersonalDictionaryEntries entries = largeDictionary();
    return entries;
}

// Prepared once, as the program does at each change of the dictionary.
const PersonalDictionaryMatcher &preparedLargeDictionary()
{
    static const PersonalDictionaryMatcher matcher(sharedLargeDictionary());
    return matcher;
}

double secondsFor(const QString &raw, const PersonalDictionaryMatcher &dictionary)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(SafeWritingPipeline::safeText(raw, WritingStyleLevel::polished, dictionary));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The light clean-up of 20,000 and 40,000 characters of one worst input, with the large dictionary.
void worstInput(benchmark::State &state, QString (*make)(qsizetype))
{
    const QString shorter = make(20000);
    const QString longer = make(40000);
    const PersonalDictionaryMatcher &dictionary = preparedLargeDictionary();
    double seconds20k = 0;
    double seconds40k = 0;
    // A rule that gives up leaves the whole text as it was: fast, but not the clean-up measured.
    const text::RegexLimitWatch watch;
    for (auto _ : state) {
        const double s20 = secondsFor(shorter, dictionary);
        const double s40 = secondsFor(longer, dictionary);
        state.SetIterationTime(s20);
        seconds20k += s20;
        seconds40k += s40;
    }
    if (watch.limitReached()) state.SkipWithError("a rule gave up: the clean-up was not done");
    state.counters["s_20k"] = seconds20k / double(state.iterations());
    state.counters["s_40k"] = seconds40k / double(state.iterations());
    state.counters["ratio_40k_20k"] = seconds40k / seconds20k;
}
BENCHMARK_CAPTURE(worstInput, dictionaryHits, &dictionaryHits)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(worstInput, ellipsesInOneToken, &ellipsesInOneToken)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(worstInput, markerInsideOneWord, &markerInsideOneWord)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(worstInput, longWords, &longWords)->UseManualTime()->Unit(benchmark::kMillisecond);

// An ordinary dictation of 2,000 characters with ten dictionary hits, against the large dictionary.
void ordinaryDictationLargeDictionary(benchmark::State &state)
{
    QString raw = repeatedTo(2000 - 10 * 16, dictation());
    for (int i = 0; i < 10; ++i) raw.insert(raw.size() * i / 10, QStringLiteral(" merk %1 vorm 5 ").arg(i * 150));
    const PersonalDictionaryMatcher &dictionary = preparedLargeDictionary();
    for (auto _ : state)
        benchmark::DoNotOptimize(SafeWritingPipeline::safeText(raw, WritingStyleLevel::polished, dictionary));
}
BENCHMARK(ordinaryDictationLargeDictionary)->Unit(benchmark::kMillisecond);

// Preparing the large dictionary, once per change of it, on the pipeline's worker.
void prepareLargeDictionary(benchmark::State &state)
{
    const PersonalDictionaryEntries &entries = sharedLargeDictionary();
    for (auto _ : state) benchmark::DoNotOptimize(PersonalDictionaryMatcher(entries));
}
BENCHMARK(prepareLargeDictionary)->Unit(benchmark::kMillisecond);

// Importing (and, through the same sanitising, loading) one entry with 256,000 distinct spoken
// forms: 3 MB, well under the import size limit.
void importManySpokenForms(benchmark::State &state)
{
    PersonalDictionaryEntry entry{QUuid::createUuid(),
                                  QStringLiteral("Velotrix"),
                                  {},
                                  PersonalDictionaryCategory::brand,
                                  true,
                                  PersonalDictionaryOrigin::manual};
    for (int i = 0; i < state.range(0); ++i) entry.spokenForms.append(QString::number(i, 36));
    const QByteArray file = PersonalDictionaryTransferCodec::encode({entry});
    for (auto _ : state) {
        const auto decoded = PersonalDictionaryTransferCodec::decode(file);
        benchmark::DoNotOptimize(
            mergeImportedEntries(sharedLargeDictionary(), std::get<PersonalDictionaryEntries>(decoded)));
    }
}
BENCHMARK(importManySpokenForms)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
