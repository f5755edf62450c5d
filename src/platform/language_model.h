#pragma once
// The on-device language model that may rewrite a dictation. On Linux it is whatever model server
// the user runs on this machine; the polisher only ever sees this port, so "no model" and "model
// failed" both simply mean: keep the safe text.

#include "foundation/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace klarinto {

struct LanguageModelOptions {
    double temperature = 0.0;
    int maximumResponseTokens = 500;
};

class LanguageModelSession
{
public:
    virtual ~LanguageModelSession() = default;
    // Gets the model ready for this session's instructions; never fails. Cancelling ends it at once,
    // so a hung server cannot hold up whoever waits for the warm-up.
    virtual QCoro::Task<> prewarm(CancelToken cancel) = 0;
    // One answer to `prompt` under the session's instructions; empty on any failure, cancellation
    // included. Must be awaited on a thread with a Qt event loop; resumes on that thread.
    virtual QCoro::Task<std::optional<QString>> respond(QString prompt, LanguageModelOptions options,
                                                        CancelToken cancel) = 0;
};

class LanguageModel
{
public:
    virtual ~LanguageModel() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsLocale(const QString &identifier) const = 0;
    // A new session with these instructions and no tools; nothing is shared between sessions.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) = 0;
};

} // namespace klarinto
