#pragma once

// The diagnostic trail of the dictation engine: single lines of key=value pairs beginning
// with "phase=", and one signpost per recorded checkpoint. Nothing logged here ever holds
// dictated text, dictionary terms or keys: every argument is a fixed name or a number.

#include "foundation/performance.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klarinto {

enum class LogCategory { globalHotkey, dictationLifecycle, dictationPerformance };

// "GlobalHotkey", "DictationLifecycle", "DictationPerformance".
std::string_view logCategoryName(LogCategory category);

// The program's identifier in the log.
inline constexpr char kLogSubsystem[] = "com.klarinto.app";
// The name of the event signpost written for each checkpoint (in "DictationPerformance").
inline constexpr char kCheckpointSignpostName[] = "DictationCheckpoint";

// Where log lines and signposts go. Implementations are thread-safe.
class Logger
{
public:
    virtual ~Logger() = default;

    // Whether an entry of this category goes anywhere; callers format nothing otherwise.
    virtual bool isEnabled(LogCategory category) const = 0;
    // One finished line, at the default level.
    virtual void write(LogCategory category, std::string_view line) = 0;
    // An event signpost in "DictationPerformance", with a new identifier of its own.
    virtual void signpostEvent(std::string_view name, std::string_view message) = 0;
};

// The process-wide logger: journald when it is reachable, otherwise standard error.
// Created once, on first use, thread-safely.
Logger &systemLogger();

// The two real backends, for systemLogger and for tests.
std::unique_ptr<Logger> makeJournalLogger();
// Writes "[Category] line" (and "[DictationPerformance] DictationCheckpoint message" for a
// signpost) to the descriptor, one write per entry. The descriptor stays the caller's.
std::unique_ptr<Logger> makeStreamLogger(int fd);
// Whether journald accepts a stream from this process right now.
bool journalIsAvailable();

// The journal fields of one entry: the message, the category and subsystem as fields of their
// own (so `journalctl KLARINTO_CATEGORY=DictationLifecycle` selects one stream), the default
// level (notice) and the identifier "klarinto".
std::vector<std::string> journalLineFields(LogCategory category, std::string_view line);
std::vector<std::string> journalSignpostFields(std::string_view name, std::string_view message, std::uint64_t id);

// connectionLost: a running tap went away with its connection to the display server.
enum class EventTapFailure { creationFailed, runLoopSourceFailed, connectionLost };

// The exact lines. Booleans print as "true"/"false", integers in decimal.
std::string checkpointSignpostMessage(DictationPerformanceCheckpoint checkpoint);
std::string lifecyclePhaseLine(DictationLifecyclePhase phase, std::int64_t generation);
std::string audioDrainSummaryLine(std::int64_t generation, std::int64_t enqueued, std::int64_t forwarded,
                                  std::int64_t dropped);
std::string whisperInferenceLine(WhisperInferenceOutcome outcome, std::int64_t samples, bool prompt);
// "phase=audio_intake non_finite_samples=N": captured samples that went in as silence.
std::string audioIntakeLine(std::int64_t nonFiniteSamples);
std::string_view eventTapFailureLine(EventTapFailure failure);
std::string eventTapRetryScheduledLine(std::int64_t attempt);
std::string eventTapRecoveredLine(std::int64_t attempt);

// The log operations; each checks isEnabled before it formats anything.
void signpostCheckpoint(Logger &logger, DictationPerformanceCheckpoint checkpoint);
// Stores the continuous clock's current instant under the checkpoint, then signposts it.
void recordCheckpoint(DictationPerformanceTrace &trace, DictationPerformanceCheckpoint checkpoint, const Clock &clock,
                      Logger &logger);
void logLifecyclePhase(Logger &logger, DictationLifecyclePhase phase, std::int64_t generation);
void logAudioDrainSummary(Logger &logger, std::int64_t generation, std::int64_t enqueued, std::int64_t forwarded,
                          std::int64_t dropped);
void logWhisperInference(Logger &logger, WhisperInferenceOutcome outcome, std::int64_t samples, bool prompt);
void logAudioIntake(Logger &logger, std::int64_t nonFiniteSamples);
void logEventTapFailure(Logger &logger, EventTapFailure failure);
void logEventTapRetryScheduled(Logger &logger, std::int64_t attempt);
void logEventTapRecovered(Logger &logger, std::int64_t attempt);

} // namespace klarinto
