/*
 * Remembers the loaded pipeline through weak pointers and loads one only when none is held for the
 * requested folders. A newly loaded or installed pipeline goes through publish, which replaces
 * folders and pointer together.
 */
#include "speech/shared_speech_model.h"

namespace klarinto::speech {

std::shared_ptr<SpeechEnginePipeline> SharedSpeechModel::pipeline(SpeechEngine &engine,
                                                                  const PipelineConfiguration &configuration)
{
    // Taken before m_mutex, which is free during the load so that the other methods need not wait
    // for it.
    const std::lock_guard loading(m_loading);
    {
        const std::lock_guard lock(m_mutex);
        if (configuration.modelFolder == m_modelFolder && configuration.tokenizerFolder == m_tokenizerFolder)
            if (auto held = m_pipeline.lock()) return held;
    }
    // If this throws, the remembered pipeline and folders stay as they were.
    std::shared_ptr<SpeechEnginePipeline> loaded = engine.createPipeline(configuration);
    publish(configuration, loaded);
    return loaded;
}

void SharedSpeechModel::publish(const PipelineConfiguration &configuration,
                                const std::shared_ptr<SpeechEnginePipeline> &pipeline)
{
    const std::lock_guard lock(m_mutex);
    m_modelFolder = configuration.modelFolder;
    m_tokenizerFolder = configuration.tokenizerFolder;
    m_pipeline = pipeline;
}

bool SharedSpeechModel::isCurrent(const std::shared_ptr<SpeechEnginePipeline> &pipeline) const
{
    const std::lock_guard lock(m_mutex);
    // The null check matters: an expired weak pointer also locks to null and would compare equal.
    return pipeline && m_pipeline.lock() == pipeline;
}

void SharedSpeechModel::markWarm(const std::shared_ptr<SpeechEnginePipeline> &pipeline)
{
    const std::lock_guard lock(m_mutex);
    m_warm = pipeline;
}

bool SharedSpeechModel::isWarm(const std::shared_ptr<SpeechEnginePipeline> &pipeline) const
{
    const std::lock_guard lock(m_mutex);
    return pipeline && m_warm.lock() == pipeline;
}

} // namespace klarinto::speech
