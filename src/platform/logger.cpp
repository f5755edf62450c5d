#include "platform/logger.h"

#include <systemd/sd-journal.h>

#include <atomic>
#include <cerrno>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace klarinto {

namespace {

constexpr char kJournalIdentifier[] = "klarinto";

std::string decimal(std::int64_t value)
{
    return std::to_string(static_cast<long long>(value));
}

std::string_view boolean(bool value)
{
    return value ? "true" : "false";
}

// Formats the line only when the category goes anywhere.
template <typename MakeLine>
void writeIfEnabled(Logger &logger, LogCategory category, MakeLine makeLine)
{
    if (logger.isEnabled(category)) logger.write(category, makeLine());
}

std::string concat(std::initializer_list<std::string_view> parts)
{
    std::string line;
    for (const std::string_view part : parts) line += part;
    return line;
}

std::vector<std::string> withCommonJournalFields(std::vector<std::string> fields)
{
    fields.push_back(concat({"PRIORITY=", std::to_string(LOG_NOTICE)}));
    fields.push_back(concat({"SYSLOG_IDENTIFIER=", kJournalIdentifier}));
    fields.push_back(concat({"KLARINTO_SUBSYSTEM=", kLogSubsystem}));
    return fields;
}

class JournalLogger final : public Logger
{
public:
    bool isEnabled(LogCategory) const override { return true; }

    void write(LogCategory category, std::string_view line) override { send(journalLineFields(category, line)); }

    void signpostEvent(std::string_view name, std::string_view message) override
    {
        send(journalSignpostFields(name, message, m_nextSignpostId.fetch_add(1, std::memory_order_relaxed)));
    }

private:
    // sd_journal_sendv takes finished fields: nothing of ours is ever a format string.
    static void send(std::vector<std::string> fields)
    {
        std::vector<iovec> vectors;
        vectors.reserve(fields.size());
        for (std::string &f : fields) vectors.push_back(iovec{f.data(), f.size()});
        sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
    }

    std::atomic<std::uint64_t> m_nextSignpostId{1};
};

class StreamLogger final : public Logger
{
public:
    explicit StreamLogger(int fd) : m_fd(fd) {}

    bool isEnabled(LogCategory) const override { return true; }

    void write(LogCategory category, std::string_view line) override
    {
        put(concat({"[", logCategoryName(category), "] ", line, "\n"}));
    }

    void signpostEvent(std::string_view name, std::string_view message) override
    {
        put(concat({"[", logCategoryName(LogCategory::dictationPerformance), "] ", name, " ", message, "\n"}));
    }

private:
    // One write per entry keeps lines from different threads whole.
    void put(const std::string &entry)
    {
        const char *data = entry.data();
        std::size_t left = entry.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return; // a closed or full stderr must never disturb a dictation
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    int m_fd;
};

} // namespace

std::string_view logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::globalHotkey:
        return "GlobalHotkey";
    case LogCategory::dictationLifecycle:
        return "DictationLifecycle";
    case LogCategory::dictationPerformance:
        return "DictationPerformance";
    }
    return {};
}

std::vector<std::string> journalLineFields(LogCategory category, std::string_view line)
{
    return withCommonJournalFields(
        {concat({"MESSAGE=", line}), concat({"KLARINTO_CATEGORY=", logCategoryName(category)})});
}

std::vector<std::string> journalSignpostFields(std::string_view name, std::string_view message, std::uint64_t id)
{
    return withCommonJournalFields({concat({"MESSAGE=", message}),
                                    concat({"KLARINTO_CATEGORY=", logCategoryName(LogCategory::dictationPerformance)}),
                                    concat({"KLARINTO_SIGNPOST_NAME=", name}), "KLARINTO_SIGNPOST_TYPE=event",
                                    concat({"KLARINTO_SIGNPOST_ID=", std::to_string(id)})});
}

bool journalIsAvailable()
{
    // sd_journal_send reports success even when no journald listens; a stream connection
    // is refused in that case, so it tells the two apart.
    const int fd = sd_journal_stream_fd(kJournalIdentifier, LOG_NOTICE, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<Logger> makeJournalLogger()
{
    return std::make_unique<JournalLogger>();
}

std::unique_ptr<Logger> makeStreamLogger(int fd)
{
    return std::make_unique<StreamLogger>(fd);
}

Logger &systemLogger()
{
    static const std::unique_ptr<Logger> logger =
        journalIsAvailable() ? makeJournalLogger() : makeStreamLogger(STDERR_FILENO);
    return *logger;
}

std::string checkpointSignpostMessage(DictationPerformanceCheckpoint checkpoint)
{
    return concat({"checkpoint=", rawValue(checkpoint)});
}

std::string lifecyclePhaseLine(DictationLifecyclePhase phase, std::int64_t generation)
{
    return concat({"phase=", phaseName(phase), " generation=", decimal(generation)});
}

std::string audioDrainSummaryLine(std::int64_t generation, std::int64_t enqueued, std::int64_t forwarded,
                                  std::int64_t dropped)
{
    return concat({"phase=audio_drain_summary generation=", decimal(generation), " enqueued=", decimal(enqueued),
                   " forwarded=", decimal(forwarded), " dropped=", decimal(dropped)});
}

std::string whisperInferenceLine(WhisperInferenceOutcome outcome, std::int64_t samples, bool prompt)
{
    return concat({"phase=whisper_inference outcome=", outcomeName(outcome), " samples=", decimal(samples),
                   " prompt=", boolean(prompt)});
}

std::string audioIntakeLine(std::int64_t nonFiniteSamples)
{
    return concat({"phase=audio_intake non_finite_samples=", decimal(nonFiniteSamples)});
}

std::string_view eventTapFailureLine(EventTapFailure failure)
{
    switch (failure) {
    case EventTapFailure::creationFailed:
        return "phase=event_tap_creation_failed";
    case EventTapFailure::runLoopSourceFailed:
        return "phase=event_tap_run_loop_source_failed";
    case EventTapFailure::connectionLost:
        return "phase=event_tap_connection_lost";
    }
    return {};
}

std::string eventTapRetryScheduledLine(std::int64_t attempt)
{
    return concat({"phase=event_tap_retry_scheduled attempt=", decimal(attempt)});
}

std::string eventTapRecoveredLine(std::int64_t attempt)
{
    return concat({"phase=event_tap_recovered attempt=", decimal(attempt)});
}

void signpostCheckpoint(Logger &logger, DictationPerformanceCheckpoint checkpoint)
{
    if (logger.isEnabled(LogCategory::dictationPerformance))
        logger.signpostEvent(kCheckpointSignpostName, checkpointSignpostMessage(checkpoint));
}

void recordCheckpoint(DictationPerformanceTrace &trace, DictationPerformanceCheckpoint checkpoint, const Clock &clock,
                      Logger &logger)
{
    trace.record(checkpoint, clock.continuousNow());
    signpostCheckpoint(logger, checkpoint);
}

void logLifecyclePhase(Logger &logger, DictationLifecyclePhase phase, std::int64_t generation)
{
    writeIfEnabled(logger, LogCategory::dictationLifecycle, [&] { return lifecyclePhaseLine(phase, generation); });
}

void logAudioDrainSummary(Logger &logger, std::int64_t generation, std::int64_t enqueued, std::int64_t forwarded,
                          std::int64_t dropped)
{
    writeIfEnabled(logger, LogCategory::dictationLifecycle,
                   [&] { return audioDrainSummaryLine(generation, enqueued, forwarded, dropped); });
}

void logWhisperInference(Logger &logger, WhisperInferenceOutcome outcome, std::int64_t samples, bool prompt)
{
    writeIfEnabled(logger, LogCategory::dictationLifecycle,
                   [&] { return whisperInferenceLine(outcome, samples, prompt); });
}

void logAudioIntake(Logger &logger, std::int64_t nonFiniteSamples)
{
    writeIfEnabled(logger, LogCategory::dictationLifecycle, [&] { return audioIntakeLine(nonFiniteSamples); });
}

void logEventTapFailure(Logger &logger, EventTapFailure failure)
{
    writeIfEnabled(logger, LogCategory::globalHotkey, [&] { return eventTapFailureLine(failure); });
}

void logEventTapRetryScheduled(Logger &logger, std::int64_t attempt)
{
    writeIfEnabled(logger, LogCategory::globalHotkey, [&] { return eventTapRetryScheduledLine(attempt); });
}

void logEventTapRecovered(Logger &logger, std::int64_t attempt)
{
    writeIfEnabled(logger, LogCategory::globalHotkey, [&] { return eventTapRecoveredLine(attempt); });
}

} // namespace klarinto
