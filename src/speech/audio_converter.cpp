#include "speech/audio_converter.h"

#include <soxr.h>

#include <cmath>

namespace klarinto::speech {

ModelFormatConverter::~ModelFormatConverter()
{
    reset();
}

void ModelFormatConverter::reset()
{
    if (m_resampler) soxr_delete(m_resampler);
    m_resampler = nullptr;
    m_sourceFormat.reset();
}

std::vector<float> ModelFormatConverter::flush()
{
    std::vector<float> tail;
    if (m_resampler) {
        float chunk[1024];
        for (int round = 0; round < 64; ++round) {
            size_t written = 0;
            if (soxr_process(m_resampler, nullptr, 0, nullptr, chunk, std::size(chunk), &written) || written == 0)
                break;
            tail.insert(tail.end(), chunk, chunk + written);
        }
    }
    reset();
    return tail;
}

int ModelFormatConverter::outputCapacity(double inputSampleRate, int frameCount)
{
    const double frames = std::ceil(modelSampleRate / inputSampleRate * double(frameCount));
    return std::max(1, int(frames) + outputMarginFrames);
}

std::vector<float> ModelFormatConverter::mixDown(const AudioPcmBuffer &buffer)
{
    const int frames = buffer.frameCount();
    const int channels = buffer.format.channelCount;
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int frame = 0; frame < frames; ++frame) {
        const float *first = buffer.samples.data() + size_t(frame) * size_t(channels);
        double sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            // A broken device or driver can hand over NaN or infinity: one such sample would
            // spread through the resampler's filter and the whole log-mel spectrum.
            if (std::isfinite(first[channel]))
                sum += first[channel];
            else
                ++m_nonFiniteSamples;
        }
        mono[size_t(frame)] = float(sum / channels);
    }
    return mono;
}

std::optional<std::vector<float>> ModelFormatConverter::convert(const AudioPcmBuffer &buffer)
{
    const AudioFormat &format = buffer.format;
    if (!(format.sampleRate > 0) || !std::isfinite(format.sampleRate) || format.channelCount < 1) return std::nullopt;
    const int frames = buffer.frameCount();
    if (frames < 1) return std::nullopt;

    std::vector<float> carried;
    if (format.sampleRate == modelSampleRate) {
        // Already at the model's rate: only the mix-down is needed, sample for sample.
        if (m_sourceFormat != format) carried = flush();
        m_sourceFormat = format;
        std::vector<float> mono = mixDown(buffer);
        mono.insert(mono.begin(), carried.begin(), carried.end());
        return mono;
    }

    if (!m_resampler || !m_sourceFormat || *m_sourceFormat != format) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_t created = soxr_create(format.sampleRate, modelSampleRate, 1, &error, &io, &quality, nullptr);
        if (error || !created) {
            if (created) soxr_delete(created);
            return std::nullopt; // the previous resampler and format stay as they were
        }
        // What the previous format's resampler still holds belongs before this buffer.
        carried = flush();
        m_resampler = created;
        m_sourceFormat = format;
    }

    const std::vector<float> mono = mixDown(buffer);

    std::vector<float> output = std::move(carried);
    size_t offered = 0;
    size_t produced = output.size();
    // No end-of-input signal: the resampler keeps its tail for the next buffer. Should it not
    // take all input at once, the rest is offered again rather than lost.
    for (int round = 0; round < 8 && offered < mono.size(); ++round) {
        output.resize(produced + size_t(outputCapacity(format.sampleRate, int(mono.size() - offered))));
        size_t consumed = 0;
        size_t written = 0;
        const soxr_error_t error = soxr_process(m_resampler, mono.data() + offered, mono.size() - offered, &consumed,
                                                output.data() + produced, output.size() - produced, &written);
        if (error) return std::nullopt;
        offered += consumed;
        produced += written;
        if (consumed == 0 && written == 0) break;
    }
    if (produced == 0) return std::nullopt;
    output.resize(produced);
    return output;
}

} // namespace klarinto::speech
