#pragma once
// LanguageModel backed by a model server the user runs on this machine, speaking either the
// OpenAI-compatible chat-completions dialect (llama.cpp's server and others) or Ollama's chat
// dialect. Dictated text goes into every request, so only a loopback endpoint is ever used: any
// other address makes the model unavailable. No proxy, no redirects, a capped answer, and neither
// prompts nor answers are logged.

#include "platform/language_model.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

namespace klarinto {

struct LocalModelServerConfig {
    QString endpoint; // e.g. "http://127.0.0.1:8080" or "http://127.0.0.1:11434/api/chat"
    QString model;    // the server's model name
};

enum class LocalModelDialect { openAiChatCompletions, ollamaChat };

struct LocalModelRoute {
    QUrl url;
    LocalModelDialect dialect;
};

// The request URL and dialect for a configured endpoint, or nothing when the endpoint is empty,
// malformed, not plain http, or not a loopback address. "…/api/chat" speaks Ollama's dialect;
// anything else the chat-completions one ("/v1/chat/completions" is added to a bare address).
std::optional<LocalModelRoute> localModelRoute(const QString &endpoint);

class LocalModelServer final : public LanguageModel
{
public:
    // Settings keys; read afresh at each use so a change applies to the next dictation.
    static constexpr const char *endpointKey = "localLanguageModelEndpoint";
    static constexpr const char *modelKey = "localLanguageModelName";
    static constexpr qint64 maximumAnswerBytes = 256 * 1024;

    explicit LocalModelServer(std::function<LocalModelServerConfig()> config);

    bool isAvailable() const override;
    // The server does not say which languages its model knows; a configured model is taken at its
    // user's word.
    bool supportsLocale(const QString &identifier) const override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override;

private:
    struct Shared {
        std::function<LocalModelServerConfig()> config;
        std::atomic<bool> instructionsSent{false};
    };
    std::shared_ptr<Shared> m_shared;
    friend class LocalModelSession;
};

} // namespace klarinto
