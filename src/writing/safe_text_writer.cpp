#include "writing/safe_text_writer.h"

#include "writing/safe_writing_pipeline.h"

namespace klarinto {

SafeTextWriter::SafeTextWriter() : m_executor(QStringLiteral("SafeTextWriter")) {}

QCoro::Task<std::optional<QString>> SafeTextWriter::safeText(QString raw, WritingStyleLevel style,
                                                             PersonalDictionaryEntries entries)
{
    auto writing = m_executor.run(
        [prepared = m_prepared, raw = std::move(raw), style, entries = std::move(entries)]() -> std::optional<QString> {
            // Equal lists share their data or compare equal entry by entry: far cheaper than
            // tokenising every spoken form again.
            if (prepared->entries != entries) {
                prepared->matcher = PersonalDictionaryMatcher(entries);
                prepared->entries = entries;
            }
            return SafeWritingPipeline::safeText(raw, style, prepared->matcher);
        });
    try {
        co_return co_await std::move(writing);
    } catch (const SerialExecutorStopped &) {
        co_return std::nullopt;
    }
}

} // namespace klarinto
