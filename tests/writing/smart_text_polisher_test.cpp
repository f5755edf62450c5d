/*
 * Checks how a model's rewrite of a dictated text is asked for, judged and turned into the text
 * that is used. The tests with a fake model script its answer, run a request through a polisher
 * and compare both the outcome and what the fake recorded; the later ones send requests over
 * loopback HTTP. Deadlines run on a virtual clock that the tests advance by hand, so a timeout
 * needs no real waiting. The selection test starts from finished outcomes and needs no model.
 */
#include "support/task_wait.h"
#include "writing/dutch_transcript_formatter.h"
#include "writing/smart_text_polisher.h"

#include "fake_language_model.h"
#include "loopback_http_server.h"
#include "rule_rows.h"

#include "platform/network/local_model_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace klarinto::test;
using namespace std::chrono_literals;

namespace {

using Outcome = SmartPolishOutcome;
const auto polished = WritingStyleLevel::polished;
const auto readyToWrite = WritingStyleLevel::readyToWrite;

void PrintTo(const SmartPolishOutcome &outcome, std::ostream *out)
{
    *out << "kind " << int(outcome.kind) << " \"" << outcome.text.toStdString() << '"';
}

// Puts a task's result in an optional, so a test can move the clock while the task is pending.
// Callers drop the returned task and look at the optional: empty means not finished. The optional
// must outlive the task.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T> *out)
{
    return klarinto::test::storeOrFail(std::move(task), out);
}

Outcome polishNow(SmartTextPolisher &polisher, const QString &text, WritingStyleLevel style,
                  const QStringList &terms = {})
{
    return klarinto::test::waitOn(polisher.polish(text, style, terms));
}

} // namespace

TEST(SmartTextPolisher, InstructionsAreTheFixedTextsWithTheProtectedSpellings)
{
    EXPECT_EQ(SmartTextPolisher::polishInstructions().toUtf8().size(), 700);
    EXPECT_EQ(SmartTextPolisher::readyToWriteInstructions().toUtf8().size(), 1387);
    // The line with spellings brings its own leading newline, so a trailing one here would leave a
    // blank line between the two.
    EXPECT_FALSE(SmartTextPolisher::polishInstructions().endsWith(u'\n'));

    EXPECT_EQ(SmartTextPolisher::instructions(polished, {QStringLiteral(" "), QStringLiteral("\n")}),
              SmartTextPolisher::polishInstructions());
    EXPECT_EQ(SmartTextPolisher::instructions(WritingStyleLevel::light, {}), SmartTextPolisher::polishInstructions());
    // Terms are trimmed and empty ones dropped, but order and duplicates stay: these four entries
    // become "Velotrix, Looker Studio, Velotrix."
    const QString withTerms =
        SmartTextPolisher::instructions(readyToWrite, {QStringLiteral("  Velotrix "), QString(),
                                                       QStringLiteral("Looker Studio"), QStringLiteral("Velotrix")});
    const QString line =
        QStringLiteral("\nBescherm deze persoonlijke spellingen exact en neem ze alleen over wanneer ze al "
                       "in de invoer staan: Velotrix, Looker Studio, Velotrix.");
    EXPECT_EQ(withTerms, SmartTextPolisher::readyToWriteInstructions() + line);
    // Counts the fixed part of the line: the leading newline, the sentence and the space after its
    // colon make 102 bytes.
    EXPECT_EQ(line.toUtf8().size() - QByteArray("Velotrix, Looker Studio, Velotrix.").size(), 102);
}

TEST(SmartTextPolisher, OutcomeFollowsTheAnswerAndTheStylesAnalyzer)
{
    struct Row {
        WritingStyleLevel style;
        QString text;
        std::optional<QString> answer;
        Outcome expected;
    };
    // The answer is trimmed before it is compared, so the first row counts as unchanged. Polished
    // accepts a dropped repeated word, only proposes a dropped comma and rejects a lost "geen" or
    // a new word order; ready-to-write accepts that same new order. An answer of spaces is
    // rejected, while no answer at all is unavailable.
    const Row rows[] = {
        {polished, QStringLiteral("Ik ga naar huis."), QStringLiteral("  Ik ga naar huis.\n"), Outcome::unchanged()},
        // The given text is not trimmed for that comparison: the analyzer sees the rest.
        {polished, QStringLiteral(" hallo"), QStringLiteral("hallo"),
         Outcome::automaticallySafe(QStringLiteral("hallo"))},
        {polished, QStringLiteral("Ik ik ga naar huis."), QStringLiteral("Ik ga naar huis. "),
         Outcome::automaticallySafe(QStringLiteral("Ik ga naar huis."))},
        {polished, QStringLiteral("Ja, dat klopt."), QStringLiteral("Ja dat klopt."),
         Outcome::proposal(QStringLiteral("Ja dat klopt."))},
        {polished, QStringLiteral("Ik heb geen tijd."), QStringLiteral("Ik heb tijd."), Outcome::rejected()},
        {polished, QStringLiteral("Ik kom morgen."), QStringLiteral("Morgen kom ik."), Outcome::rejected()},
        {readyToWrite, QStringLiteral("Ik kom morgen."), QStringLiteral("Morgen kom ik."),
         Outcome::automaticallySafe(QStringLiteral("Morgen kom ik."))},
        {readyToWrite, QStringLiteral("Ik kom morgen."), QStringLiteral("   "), Outcome::rejected()},
        {readyToWrite, QStringLiteral("Ik kom morgen."), std::nullopt, Outcome::unavailable()},
    };
    for (const Row &row : rows) {
        auto model = std::make_shared<FakeLanguageModel>();
        model->setScript({true, true, row.answer});
        SmartTextPolisher polisher(model);
        EXPECT_EQ(polishNow(polisher, row.text, row.style), row.expected) << row.text.toStdString();
        const auto record = model->record();
        // The prompt is the text exactly as given, with the leading space of " hallo" too. The
        // assertion stops the test when nothing was asked, before front() would read the recorded
        // options.
        ASSERT_EQ(record.prompts, QStringList{row.text});
        EXPECT_EQ(record.prewarms, 1);
        EXPECT_EQ(record.options.front().temperature, 0.0);
        EXPECT_EQ(record.options.front().maximumResponseTokens, 500);
    }
}

TEST(SmartTextPolisher, NoSessionWithoutARewritingStyleOrAUsableModel)
{
    auto model = std::make_shared<FakeLanguageModel>();
    model->setScript({true, true, QStringLiteral("Anders.")});
    SmartTextPolisher polisher(model);
    EXPECT_EQ(polishNow(polisher, QStringLiteral("tekst"), WritingStyleLevel::exact), Outcome::unavailable());
    EXPECT_EQ(polishNow(polisher, QStringLiteral("tekst"), WritingStyleLevel::light), Outcome::unavailable());
    model->setScript({false, true, QStringLiteral("Anders.")});
    EXPECT_EQ(polishNow(polisher, QStringLiteral("tekst"), polished), Outcome::unavailable());
    model->setScript({true, false, QStringLiteral("Anders.")});
    EXPECT_EQ(polishNow(polisher, QStringLiteral("tekst"), readyToWrite), Outcome::unavailable());
    // The fake notes the instructions of each session, so an empty list shows that none of the
    // four calls got that far.
    EXPECT_TRUE(model->record().instructions.isEmpty());

    // Each request gets its own session with the style's instructions and the spellings.
    model->setScript({true, true, QStringLiteral("tekst.")});
    polishNow(polisher, QStringLiteral("tekst"), polished, {QStringLiteral("Velotrix")});
    polishNow(polisher, QStringLiteral("tekst"), readyToWrite);
    EXPECT_EQ(model->record().instructions,
              (QStringList{SmartTextPolisher::instructions(polished, {QStringLiteral("Velotrix")}),
                           SmartTextPolisher::readyToWriteInstructions()}));
}

TEST(SmartTextPolisher, WarmsUpOnceAndOnlyWithAUsableModel)
{
    auto model = std::make_shared<FakeLanguageModel>();
    model->setScript({false, true, QStringLiteral("Hallo.")});
    SmartTextPolisher polisher(model);
    // With no usable model the call ends quietly and leaves the flag unset, which lets a later
    // call still do the warm-up.
    klarinto::test::waitOn(polisher.prewarm());
    EXPECT_FALSE(polisher.hasPrewarmed());
    EXPECT_TRUE(model->record().instructions.isEmpty());

    // Once the model is there, requests work without a second warm-up.
    model->setScript({true, true, QStringLiteral("Hallo.")});
    EXPECT_EQ(polishNow(polisher, QStringLiteral("Hallo"), polished),
              Outcome::automaticallySafe(QStringLiteral("Hallo.")));
    EXPECT_FALSE(polisher.hasPrewarmed());

    klarinto::test::waitOn(polisher.prewarm());
    klarinto::test::waitOn(polisher.prewarm());
    EXPECT_TRUE(polisher.hasPrewarmed());
    const auto record = model->record();
    EXPECT_EQ(record.instructions.size(), 2); // the request's and one warm-up
    EXPECT_EQ(record.instructions.back(), SmartTextPolisher::readyToWriteInstructions());
    // One from the request's own session and one from the first prewarm() call; the second call
    // adds none.
    EXPECT_EQ(record.prewarms, 2);
}

TEST(PolishWithDeadline, ALateAnswerIsDroppedAndItsRequestCancelled)
{
    VirtualClock clock;
    auto model = std::make_shared<FakeLanguageModel>();
    model->setScript({true, true, QStringLiteral("Ik ga naar huis."), 3s, &clock});
    SmartTextPolisher polisher(model);
    const QString text = QStringLiteral("Ik ik ga naar huis.");
    auto polish = [&](CancelToken token) { return polisher.polish(text, polished, {}, token); };

    std::optional<Outcome> late;
    into(polishWithDeadline(clock, kSmartPolishDeadline, polish), &late);
    VirtualClock::settle();
    // The answer is due at 3 s, after the deadline. At 1999 ms the race is still open and the next
    // millisecond completes 2 s, which pins the deadline to its exact value.
    clock.advance(1999ms);
    EXPECT_FALSE(late);
    clock.advance(1ms);
    EXPECT_EQ(late, Outcome::timedOut());
    // The outcome is already there; this lets the cancelled request finish its own pending steps
    // before the count is read.
    VirtualClock::settle();
    EXPECT_EQ(model->record().cancelledRequests, 1);

    // The clock stands at 2 s now, so this answer is due at 3 s, before its own deadline at 4 s.
    model->setScript({true, true, QStringLiteral("Ik ga naar huis."), 1s, &clock});
    std::optional<Outcome> inTime;
    into(polishWithDeadline(clock, kSmartPolishDeadline, polish), &inTime);
    VirtualClock::settle();
    clock.advance(1s);
    EXPECT_EQ(inTime, Outcome::automaticallySafe(QStringLiteral("Ik ga naar huis.")));

    // The dictation that waits for the race goes away: timedOut at once.
    CancelToken dictation;
    std::optional<Outcome> abandoned;
    into(polishWithDeadline(clock, kSmartPolishDeadline, polish, dictation), &abandoned);
    VirtualClock::settle();
    // The clock does not move here, so the outcome can come only from the cancelled token, not
    // from the deadline or the answer due after 1 s.
    dictation.cancel();
    VirtualClock::settle();
    EXPECT_EQ(abandoned, Outcome::timedOut());
}

TEST(AutomaticWritingSelection, FollowsTheOutcome)
{
    const QString safe = QStringLiteral("Ik ga naar huis...");
    const QString normalizedSafe = DutchTranscriptFormatter::normalizeEllipses(safe);
    // If normalising left the three dots alone, the rows could not tell the normalised text from
    // the raw one.
    ASSERT_NE(normalizedSafe, safe);
    using C = TextChangeClassification;
    struct Row {
        Outcome outcome;
        AutomaticWritingSelection expected;
    };
    // Each expected value lists the text to use, the proposal, the model's text and its
    // classification. Only the automatically safe outcome replaces the text, after its trailing "
    // ***" is taken off; a proposal leaves the normalised safe text in use. A rejected outcome
    // keeps its classification but not its text.
    const Row rows[] = {
        {Outcome::automaticallySafe(QStringLiteral("Ik ga naar huis. ***")),
         {QStringLiteral("Ik ga naar huis."), std::nullopt, QStringLiteral("Ik ga naar huis."), C::automaticallySafe}},
        {Outcome::proposal(QStringLiteral("Ik ga naar huis!")),
         {normalizedSafe, QStringLiteral("Ik ga naar huis!"), QStringLiteral("Ik ga naar huis!"), C::proposalOnly}},
        // Equal to the safe text once both are normalised: nothing to propose or record.
        {Outcome::proposal(safe), {normalizedSafe, std::nullopt, std::nullopt, std::nullopt}},
        {Outcome::unchanged(), {normalizedSafe, std::nullopt, std::nullopt, std::nullopt}},
        {Outcome::unavailable(), {normalizedSafe, std::nullopt, std::nullopt, std::nullopt}},
        {Outcome::timedOut(), {normalizedSafe, std::nullopt, std::nullopt, std::nullopt}},
        {Outcome::rejected(), {normalizedSafe, std::nullopt, std::nullopt, C::rejected}},
    };
    for (const Row &row : rows)
        EXPECT_TRUE(makeAutomaticWritingSelection(safe, row.outcome) == row.expected) << int(row.outcome.kind);
}

// ---- Against a local model server ---------------------------------------------------------------------

namespace {

// Builds a chat-completion answer with the text at choices[0].message.content. The extra pair of
// braces makes choices an array holding one object; without it the JSON would have a plain object
// there.
QByteArray openAiAnswer(const std::string &content)
{
    return QByteArray::fromStdString(
        nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump());
}

// Also serves as the mark by which the servers below tell a dictation from a warm-up. It is ASCII
// without quotes or backslashes, so JSON carries it unescaped and a byte search finds it.
const QString dictated = QStringLiteral("Ik ik ga naar huis.");

// Answers the launch-style warm-up (no dictated text) at once and the dictation with `verdict`.
LoopbackHttpServer::Handler server(HttpResponse verdict)
{
    return [verdict](const HttpRequest &request) {
        if (!request.body.contains(dictated.toUtf8())) return HttpResponse::json(openAiAnswer("ok"));
        return verdict;
    };
}

std::shared_ptr<LocalModelServer> modelAt(const QString &endpoint)
{
    return std::make_shared<LocalModelServer>([endpoint] {
        return LocalModelServerConfig{endpoint, QStringLiteral("m")};
    });
}

bool dictationArrived(const LoopbackHttpServer &http)
{
    for (const HttpRequest &request : http.requests())
        if (request.body.contains(dictated.toUtf8())) return true;
    return false;
}

} // namespace

TEST(SmartTextPolisherOnLocalServer, AnswersAndBrokenAnswers)
{
    struct Row {
        HttpResponse response;
        Outcome expected;
    };
    const Row rows[] = {
        {HttpResponse::json(openAiAnswer("Ik ga naar huis.")),
         Outcome::automaticallySafe(QStringLiteral("Ik ga naar huis."))},
        {HttpResponse::close(), Outcome::unavailable()},
        {HttpResponse::json("dit is geen json"), Outcome::unavailable()},
        {HttpResponse::json(openAiAnswer(std::string(LocalModelServer::maximumAnswerBytes + 1, 'a'))),
         Outcome::unavailable()},
    };
    for (const Row &row : rows) {
        LoopbackHttpServer http(server(row.response));
        auto model = modelAt(http.url().toString());
        SmartTextPolisher polisher(model);
        // Nothing advances this clock, so the deadline cannot pass and unavailable must come from
        // the answer itself.
        VirtualClock clock;
        const Outcome outcome = klarinto::test::waitOn(polishWithDeadline(
            clock, kSmartPolishDeadline, [&](CancelToken t) { return polisher.polish(dictated, polished, {}, t); }));
        EXPECT_EQ(outcome, row.expected);
        // Without this, a connection that never reached the server could give the same unavailable
        // outcome.
        EXPECT_TRUE(dictationArrived(http));
    }
}

TEST(SmartTextPolisherOnLocalServer, NothingConfiguredOrNotLoopbackIsUnavailableAtOnce)
{
    LoopbackHttpServer http(server(HttpResponse::json(openAiAnswer("Ik ga naar huis."))));
    QString elsewhere = http.url().toString();
    // The replacement comes from a range reserved for documentation, so it is neither loopback nor
    // a real host.
    elsewhere.replace(QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.1"));
    for (const QString &endpoint : {QString(), elsewhere}) {
        SmartTextPolisher polisher(modelAt(endpoint));
        EXPECT_EQ(polishNow(polisher, dictated, polished), Outcome::unavailable());
        klarinto::test::waitOn(polisher.prewarm());
        EXPECT_FALSE(polisher.hasPrewarmed());
    }
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST(SmartTextPolisherOnLocalServer, AHungServerTimesOutAndDoesNotHoldUpTheNextDictation)
{
    // The handler reads the flag by reference, so flipping it later changes the answer to the next
    // request. Declared before the server, it also outlives it.
    bool hang = true;
    LoopbackHttpServer http([&](const HttpRequest &request) {
        if (!request.body.contains(dictated.toUtf8())) return HttpResponse::json(openAiAnswer("ok"));
        return hang ? HttpResponse::hang() : HttpResponse::json(openAiAnswer("Ik ga naar huis."));
    });
    VirtualClock clock;
    SmartTextPolisher polisher(modelAt(http.url().toString()));
    auto polish = [&](CancelToken t) { return polisher.polish(dictated, polished, {}, t); };

    std::optional<Outcome> hung;
    into(polishWithDeadline(clock, kSmartPolishDeadline, polish), &hung);
    // Real network events until the server holds the request; then the deadline passes.
    QElapsedTimer waited;
    waited.start();
    // Turns the event loop until the request arrives, with a limit of 10 s of real time so that a
    // failure ends in the assertion below instead of a hang. The virtual clock stands still
    // meanwhile, so none of the deadline is used up.
    while (!dictationArrived(http) && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_TRUE(dictationArrived(http));
    EXPECT_FALSE(hung);
    clock.advance(kSmartPolishDeadline);
    EXPECT_EQ(hung, Outcome::timedOut());

    hang = false;
    const Outcome next = klarinto::test::waitOn(polishWithDeadline(clock, kSmartPolishDeadline, polish));
    EXPECT_EQ(next, Outcome::automaticallySafe(QStringLiteral("Ik ga naar huis.")));
}
