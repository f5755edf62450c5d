#pragma once

#include "asr/cancel.h"
#include "asr/error.h"
#include "asr/kernel_choice.h"
#include "asr/network.h"
#include "asr/options.h"
#include "asr/tokenizer.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace klarinto::asr {

class MelFrontEnd;

// The speech-recognition engine: a loaded Whisper model and its tokenizer. Transcription
// takes 16 kHz mono samples and returns one result per chunk. Callable from any thread; one
// transcription computes at a time (the engine serialises its heavy work itself).
class WhisperEngine
{
public:
    // Loads config.json and model.safetensors from `modelFolder` and tokenizer.json from
    // `tokenizerFolder`, on the fastest accurate kernel set of this CPU (chooseKernels; measured
    // once per CPU model and kept in `cacheFolder` when it is not empty). Throws AsrError with a
    // precise message for anything missing or malformed, and AsrError(cancelled) soon after
    // `cancel` fires (checked between the kernel sets' measurements and between the tensors it
    // copies); a cancelled load keeps nothing, a cancelled measurement no verdict.
    static std::unique_ptr<WhisperEngine> load(const std::string &modelFolder, const std::string &tokenizerFolder,
                                               const std::string &cacheFolder = {},
                                               const CancelToken &cancel = CancelToken());
    // For tests: any network behind the decoding boundary.
    WhisperEngine(std::unique_ptr<AudioModel> model, Tokenizer tokenizer, double loadMilliseconds = 0);
    ~WhisperEngine();

    // Throws AsrError(cancelled) when `cancel` fires (checked between encoder layers, decoder
    // steps and windows), AsrError(invalidArgument/unsupported) for options it cannot honour.
    // Empty input gives no results. The progress and segment callbacks run on the engine's
    // worker threads, possibly several at once.
    std::vector<TranscriptionResult> transcribe(std::span<const float> samples, const DecodingOptions &options,
                                                const ProgressCallback &onProgress = {},
                                                const SegmentCallback &onSegments = {},
                                                const CancelToken &cancel = CancelToken());

    // The segment-discovery callback used when transcribe() is given none.
    void setSegmentDiscoveryCallback(SegmentCallback callback);
    SegmentCallback segmentDiscoveryCallback() const;

    // Metrics of the last finished (or failed) transcription; loadMilliseconds is always the load's.
    TranscriptionMetrics lastMetrics() const;
    const Tokenizer &tokenizer() const { return m_tokenizer; }
    // The kernel set the model runs on and why; empty for a network given to the constructor.
    const KernelChoice &kernelChoice() const { return m_kernelChoice; }

private:
    KernelChoice m_kernelChoice;
    std::unique_ptr<AudioModel> m_model;
    Tokenizer m_tokenizer;
    std::unique_ptr<MelFrontEnd> m_frontEnd;
    double m_loadMilliseconds;
    mutable std::mutex m_stateMutex; // guards the two fields below
    SegmentCallback m_segmentCallback;
    TranscriptionMetrics m_lastMetrics;
    std::mutex m_computeMutex; // one heavy computation at a time: each uses every core
};

} // namespace klarinto::asr
