#pragma once

#include "speech/speech_engine.h"

namespace klarinto::speech {

// The speech engine port on our own Whisper engine (src/asr).
class AsrSpeechEngine final : public SpeechEngine
{
public:
    std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &configuration) override;
};

} // namespace klarinto::speech
