// Load and save of a long history: every save encodes, seals and rewrites the whole file, and every
// start reads and opens it, so these grow with the history.
#include "history/dictation_history_store.h"
#include "history/history_envelope.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QCoro/QCoroTask>

using namespace klarinto;

namespace {

// Every call returns the same key, 32 bytes of 'k', and replaceKey() does too. A file sealed by
// one store can therefore be opened by a later one, which BM_LoadHistory depends on.
class FixedKeyStore final : public HistoryEncryptionKeyStore
{
public:
    SecureBytes loadOrCreateKey() override { return SecureBytes(QByteArray(32, 'k').constData(), 32); }
    SecureBytes replaceKey() override { return loadOrCreateKey(); }
};

// Records come newest first, ten minutes apart, because i counts down from count - 1. With count
// 10000 the first lies 9999 × 600 s, about 69 days, after the start and the last lies on the start
// itself.
QList<DictationHistoryRecord> history(int count)
{
    QList<DictationHistoryRecord> records;
    const QDateTime start = QDateTime::fromString(QStringLiteral("2025-01-01T08:00:00Z"), Qt::ISODate);
    const QString text =
        QStringLiteral("Ik stuur je morgen de offerte voor het nieuwe project, met de planning en de begroting erbij.");
    for (int i = count - 1; i >= 0; --i)
        records.append(DictationHistoryRecord::make(
            QUuid::createUuid(), start.addSecs(qint64(i) * 600), text, 6.5,
            DictationTargetApp{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Teksteditor")}));
    return records;
}

void BM_SaveHistory(benchmark::State &state)
{
    QTemporaryDir dir;
    auto keys = std::make_shared<FixedKeyStore>();
    DictationHistoryStore store(keys, dir.filePath(QStringLiteral("dictation-history.json")));
    const auto records = history(int(state.range(0)));
    // The records are built before the loop, so only the save is timed; waitFor blocks until the
    // coroutine has finished.
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(store.saveHistory(records, false)));
    state.counters["file_bytes"] = double(QFile(dir.filePath(QStringLiteral("dictation-history.json"))).size());
}

void BM_LoadHistory(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dictation-history.json"));
    auto keys = std::make_shared<FixedKeyStore>();
    {
        DictationHistoryStore store(keys, path);
        QCoro::waitFor(store.saveHistory(history(int(state.range(0))), false));
    }
    for (auto _ : state) {
        DictationHistoryStore store(keys, path);
        // Construction, the wait and the destruction all count towards the time; the records are
        // looked at only after settled() completes.
        QCoro::waitFor(store.settled());
        if (store.records().size() != state.range(0)) state.SkipWithError("history not loaded");
    }
}

// The activity grid asks for the words of each of its 30 days at every redraw.
void BM_WordsOnDayGrid(benchmark::State &state)
{
    QTemporaryDir dir;
    auto keys = std::make_shared<FixedKeyStore>();
    DictationHistoryStore store(keys, dir.filePath(QStringLiteral("dictation-history.json")));
    QCoro::waitFor(store.saveHistory(history(int(state.range(0))), false));
    const HistoryCalendar calendar{QTimeZone("Europe/Amsterdam"), Qt::Monday, QLocale(QStringLiteral("nl_NL"))};
    // The grid counts back from the first record's day. At 144 records a day, 10000 of them reach
    // past the 30 days asked for.
    const QDateTime last = store.records().front().createdAt;
    for (auto _ : state) {
        qint64 words = 0;
        for (int day = 0; day < 30; ++day) words += store.wordsOnDay(last.addDays(-day), calendar);
        benchmark::DoNotOptimize(words);
    }
}

} // namespace

// The one pass the grid's first redraw after a change pays.
void BM_WordsPerDay(benchmark::State &state)
{
    // No store is involved here: each iteration makes the full pass over the same records.
    const auto records = history(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(wordsPerDay(records, QTimeZone("Europe/Amsterdam")));
}

BENCHMARK(BM_WordsOnDayGrid)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsPerDay)->Arg(10000)->Unit(benchmark::kMillisecond);
// Two sizes a factor of ten apart show how the cost grows with the history.
BENCHMARK(BM_SaveHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
