/*
 * Tests a language model client that sends its prompts over HTTP to a server on the same machine.
 * The first test checks which endpoints are accepted and which URL and dialect follow from them.
 * The others run a loopback server inside the test, whose handler plays the model server and whose
 * list of requests shows what was really sent. They cover the request bodies, broken answers,
 * cancellation and warm-up, and a failure has to end as an empty result.
 */
#include "platform/network/local_model_server.h"
#include "support/task_wait.h"

#include "loopback_http_server.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace klarinto;
using klarinto::test::HttpRequest;
using klarinto::test::HttpResponse;
using klarinto::test::LoopbackHttpServer;

namespace {

// Opens a new session for each question and waits for its answer. An empty result means either
// that no session was given or that the session had no answer, so tests that must tell these apart
// also look at the server's requests.
std::optional<QString> ask(LanguageModel &model, const QString &prompt, CancelToken cancel = {})
{
    auto session = model.makeSession(QStringLiteral("Antwoord alleen met de verzorgde tekst."));
    if (!session) return std::nullopt;
    return klarinto::test::waitOn(session->respond(prompt, LanguageModelOptions{}, cancel));
}

LocalModelServer serverAt(const QString &endpoint, const QString &model = QStringLiteral("m"))
{
    // The configuration is supplied through a callback, which holds its own copies of both strings
    // and so stays valid after this function returns.
    return LocalModelServer([endpoint, model] { return LocalModelServerConfig{endpoint, model}; });
}

QByteArray openAiAnswer(const std::string &content)
{
    // The brace depth matters: a list of pairs that start with a string becomes an object, and the
    // extra level around message makes choices an array of one. The result has the shape
    // {"choices":[{"message":{...}}]}.
    const std::string s =
        nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
    return QByteArray::fromStdString(s);
}

} // namespace

TEST(LocalModelRoute, OnlyPlainHttpOnLoopbackIsEverUsed)
{
    struct Row {
        const char *endpoint;
        const char *url; // empty: refused
        LocalModelDialect dialect;
    };
    const Row rows[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions",
         LocalModelDialect::openAiChatCompletions},
        {"http://127.0.0.1:8080/v1/chat/completions", "http://127.0.0.1:8080/v1/chat/completions",
         LocalModelDialect::openAiChatCompletions},
        {"http://localhost:11434/api/chat", "http://127.0.0.1:11434/api/chat", LocalModelDialect::ollamaChat},
        {"http://[::1]:11434/api/chat", "http://[::1]:11434/api/chat", LocalModelDialect::ollamaChat},
        {"http://127.9.9.9/", "http://127.9.9.9/v1/chat/completions", LocalModelDialect::openAiChatCompletions},
        {"", "", {}},
        {"http://192.168.1.10:8080", "", {}},
        {"http://example.org/api/chat", "", {}},
        {"https://127.0.0.1:8080", "", {}},
        {"http://user:pw@127.0.0.1:8080", "", {}},
        {"http://127.0.0.1.example.org", "", {}},
        {"file:///tmp/x", "", {}},
    };
    for (const Row &row : rows) {
        const auto route = localModelRoute(QString::fromUtf8(row.endpoint));
        SCOPED_TRACE(row.endpoint);
        if (!*row.url) {
            EXPECT_FALSE(route.has_value());
            // The model must refuse what the route refuses, so that an unusable endpoint already
            // shows before a session is made.
            EXPECT_FALSE(serverAt(QString::fromUtf8(row.endpoint)).isAvailable());
            continue;
        }
        ASSERT_TRUE(route.has_value());
        EXPECT_EQ(route->url.toString().toStdString(), row.url);
        EXPECT_EQ(route->dialect, row.dialect);
    }
    // A good endpoint is not enough: without a model name the server counts as unavailable too.
    EXPECT_FALSE(serverAt(QStringLiteral("http://127.0.0.1:8080"), QString()).isAvailable());
    EXPECT_EQ(serverAt(QString()).makeSession(QStringLiteral("x")), nullptr);
}

TEST(LocalModelServer, SpeaksBothDialectsWithTemperatureZeroAndTheTokenLimit)
{
    // The handler answers in the shape that belongs to the path, so a client that mixed up the
    // dialects would find no text to return.
    LoopbackHttpServer http([](const HttpRequest &request) {
        if (request.path == "/api/chat")
            return HttpResponse::json(R"({"message":{"role":"assistant","content":" Hallo wereld. "}})");
        return HttpResponse::json(openAiAnswer("Hallo, wereld."));
    });

    auto openAi = serverAt(http.url().toString());
    EXPECT_EQ(ask(openAi, QStringLiteral("hallo wereld")), QStringLiteral("Hallo, wereld."));
    auto ollama = serverAt(http.url(QStringLiteral("/api/chat")).toString());
    // The spaces around the text survive: the client hands over the content as it came, and
    // trimming is left to its caller.
    EXPECT_EQ(ask(ollama, QStringLiteral("hallo wereld")), QStringLiteral(" Hallo wereld. "));

    // Stops the test here if a request is missing, as the lines below index into the list.
    ASSERT_EQ(http.requests().size(), 2);
    const auto first = nlohmann::json::parse(http.requests()[0].body.toStdString());
    EXPECT_EQ(http.requests()[0].path, "/v1/chat/completions");
    EXPECT_EQ(first["temperature"], 0.0);
    EXPECT_EQ(first["max_tokens"], 500);
    EXPECT_EQ(first["stream"], false);
    EXPECT_EQ(first["messages"][0]["role"], "system");
    EXPECT_EQ(first["messages"][1]["content"], "hallo wereld");
    const auto second = nlohmann::json::parse(http.requests()[1].body.toStdString());
    // The same two settings as above, but this dialect nests them under options and calls the
    // token limit num_predict.
    EXPECT_EQ(second["options"]["temperature"], 0.0);
    EXPECT_EQ(second["options"]["num_predict"], 500);
}

TEST(LocalModelServer, EveryBrokenAnswerIsNoAnswer)
{
    // Each row breaks at a different stage: the connection, the JSON syntax, an empty choices
    // list, content of the wrong type, the HTTP status, and the size. The status 500 row has a
    // perfectly good body, so the status alone must reject it. In the last row the content by
    // itself is one byte over the maximum, and the JSON around it adds more.
    const HttpResponse rows[] = {
        HttpResponse::close(),
        HttpResponse::json("dit is geen json"),
        HttpResponse::json(R"({"choices":[]})"),
        HttpResponse::json(R"({"choices":[{"message":{"content":42}}]})"),
        HttpResponse::json(openAiAnswer("Hallo"), 500),
        HttpResponse::json(openAiAnswer(std::string(LocalModelServer::maximumAnswerBytes + 1, 'a'))),
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        LoopbackHttpServer http([&](const HttpRequest &) { return rows[i]; });
        auto model = serverAt(http.url().toString());
        EXPECT_EQ(ask(model, QStringLiteral("tekst")), std::nullopt);
    }
    // The redirect is not followed: its target would be asked for next.
    LoopbackHttpServer http([&](const HttpRequest &request) {
        // A 307 keeps the method and the body, so following it would send the prompt on to the new
        // address. The target gives a valid answer on purpose: a client that followed would return
        // omgeleid and fail the check below.
        return request.path == "/elders"
                   ? HttpResponse::json(openAiAnswer("omgeleid"))
                   : HttpResponse{HttpResponse::Kind::respond, 307, {}, {{"Location", "/elders"}}};
    });
    auto model = serverAt(http.url().toString());
    EXPECT_EQ(ask(model, QStringLiteral("tekst")), std::nullopt);
    for (const auto &request : http.requests()) EXPECT_NE(request.path, "/elders");
}

TEST(LocalModelServer, CancellingAbortsAHungRequest)
{
    CancelToken cancel;
    // The zero timer fires from the event loop, after the handler has returned its hang, so the
    // cancellation meets a request already under way. The timer holds a copy of the token, which
    // works only because copies share their state.
    LoopbackHttpServer http([&](const HttpRequest &) {
        // The server has the request and will never answer: only the cancellation can end it.
        QTimer::singleShot(0, [cancel] { cancel.cancel(); });
        return HttpResponse::hang();
    });
    auto model = serverAt(http.url().toString());
    EXPECT_EQ(ask(model, QStringLiteral("tekst"), cancel), std::nullopt);
    // Proves that the empty result came from a request that reached the server, not from a refused
    // session, and that cancelling causes no retry.
    EXPECT_EQ(http.requests().size(), 1);
}

TEST(LocalModelServer, OnlyTheFirstWarmUpReachesTheServer)
{
    LoopbackHttpServer http([](const HttpRequest &) { return HttpResponse::json(openAiAnswer("")); });
    auto model = serverAt(http.url().toString());
    // Every round makes a new session, so the fact that the warm-up is done has to be remembered
    // outside the session. The empty answer from the server still counts as a completed warm-up.
    for (int i = 0; i < 3; ++i)
        klarinto::test::waitOn(model.makeSession(QStringLiteral("instructies"))->prewarm(CancelToken()));
    ASSERT_EQ(http.requests().size(), 1);
    const auto body = nlohmann::json::parse(http.requests()[0].body.toStdString());
    EXPECT_EQ(body["messages"][0]["content"], "instructies");
}

TEST(LocalModelServer, AHungWarmUpEndsWhenCancelledAndTheNextOneTriesAgain)
{
    CancelToken cancel;
    bool hang = true;
    // The handler reads hang by reference at each request, so changing it between two warm-ups
    // changes how the same server behaves.
    LoopbackHttpServer http([&](const HttpRequest &) {
        if (!hang) return HttpResponse::json(openAiAnswer(""));
        QTimer::singleShot(0, [cancel] { cancel.cancel(); });
        return HttpResponse::hang();
    });
    auto model = serverAt(http.url().toString());
    klarinto::test::waitOn(model.makeSession(QStringLiteral("instructies"))->prewarm(cancel));
    hang = false;
    klarinto::test::waitOn(model.makeSession(QStringLiteral("instructies"))->prewarm(CancelToken()));
    klarinto::test::waitOn(model.makeSession(QStringLiteral("instructies"))->prewarm(CancelToken()));
    // The cancelled warm-up is request one and does not count as done, so the next sends request
    // two. That one succeeds, and the third sends nothing.
    EXPECT_EQ(http.requests().size(), 2);
}
