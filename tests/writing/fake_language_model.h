/*
 * Answers model calls from a script and keeps a log of them, so a test can set the behaviour first
 * and inspect the calls afterwards. The model and its sessions hold the same Shared block through
 * a shared_ptr, which lets a session outlive the model that made it. One mutex guards both script
 * and record, and it is never held while a coroutine is suspended.
 */
#pragma once
// A LanguageModel for the polisher's logic: scripted availability and answer, optionally slow on a
// virtual clock; records what the polisher asked. Sessions run on the polisher's thread.

#include "platform/language_model.h"

#include "foundation/clock.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace klarinto::test {

class FakeLanguageModel final : public LanguageModel
{
public:
    struct Script {
        bool available = true;
        bool dutch = true;
        // An empty answer makes respond return nullopt, the same result as a cancelled delay; only
        // cancelledRequests tells the two apart.
        std::optional<QString> answer;
        Duration delay{}; // on `clock`, before answering
        // While this is null the delay is ignored and the answer comes at once.
        VirtualClock *clock = nullptr;
    };
    struct Record {
        QStringList instructions; // one per session made
        int prewarms = 0;
        QStringList prompts;
        std::vector<LanguageModelOptions> options;
        int cancelledRequests = 0;
    };

    void setScript(Script script)
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->script = std::move(script);
    }
    Record record() const
    {
        std::scoped_lock lock(m_shared->mutex);
        return m_shared->record;
    }

    bool isAvailable() const override
    {
        std::scoped_lock lock(m_shared->mutex);
        return m_shared->script.available;
    }
    bool supportsLocale(const QString &identifier) const override
    {
        std::scoped_lock lock(m_shared->mutex);
        // The match is exact, so "nl" or "nl-BE" is refused even when dutch is true.
        return m_shared->script.dutch && identifier == QStringLiteral("nl-NL");
    }
    std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->record.instructions.append(instructions);
        return std::make_unique<Session>(m_shared);
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        Script script;
        Record record;
    };

    class Session final : public LanguageModelSession
    {
    public:
        explicit Session(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

        QCoro::Task<> prewarm(CancelToken) override
        {
            std::scoped_lock lock(m_shared->mutex);
            ++m_shared->record.prewarms;
            co_return;
        }

        QCoro::Task<std::optional<QString>> respond(QString prompt, LanguageModelOptions options,
                                                    CancelToken cancel) override
        {
            Script script;
            {
                std::scoped_lock lock(m_shared->mutex);
                m_shared->record.prompts.append(prompt);
                m_shared->record.options.push_back(options);
                // The copy fixes the answer at the time of the request: a setScript call during
                // the delay affects later requests only.
                script = m_shared->script;
            }
            // The cancel token is passed on only here, so a request without a delay answers even
            // if it was cancelled.
            if (script.clock && script.delay > Duration::zero()) {
                QCoro::Task<bool> sleeping = script.clock->sleep(script.delay, cancel);
                const bool slept = co_await std::move(sleeping);
                if (!slept) {
                    std::scoped_lock lock(m_shared->mutex);
                    ++m_shared->record.cancelledRequests;
                    co_return std::nullopt;
                }
            }
            co_return script.answer;
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace klarinto::test
