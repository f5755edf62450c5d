#pragma once

// The safe writing pipeline off the main thread: a long dictation's clean-up, and a large
// personal dictionary, must never freeze the window.

#include "writing/personal_dictionary.h"
#include "writing/writing_style.h"

#include "foundation/serial_executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace klarinto {

class SafeTextWriter
{
public:
    SafeTextWriter();

    // SafeWritingPipeline::safeText on the writer's own thread, resuming on the caller's. The
    // dictionary is prepared there once per change of its entries. Nothing once the writer is
    // stopping.
    QCoro::Task<std::optional<QString>> safeText(QString raw, WritingStyleLevel style,
                                                 PersonalDictionaryEntries entries);

private:
    // The entries last prepared and their matcher; used on the writer's thread only.
    struct Prepared {
        PersonalDictionaryEntries entries;
        PersonalDictionaryMatcher matcher;
    };
    std::shared_ptr<Prepared> m_prepared = std::make_shared<Prepared>();
    SerialExecutor m_executor; // last: stops before what its operations use goes away
};

} // namespace klarinto
