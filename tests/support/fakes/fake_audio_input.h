#pragma once

#include "platform/audio_input.h"

#include <mutex>
#include <string>

namespace klarinto::testing {

// An input whose format, start failures, buffers and configuration changes the test decides.
// It writes each call into `calls` ("format tap untap observe unobserve start stop reset").
class FakeAudioInput : public AudioInput
{
public:
    AudioFormat inputFormat() override
    {
        note("format");
        std::lock_guard guard(lock);
        return formats.empty() ? format : [&] {
            AudioFormat next = formats.front();
            formats.erase(formats.begin());
            return next;
        }();
    }
    void installTap(TapHandler handler) override
    {
        note("tap");
        std::lock_guard guard(lock);
        tap = std::move(handler);
    }
    void removeTap() override
    {
        note("untap");
        std::lock_guard guard(lock);
        tap = nullptr;
    }
    void setConfigurationChangeHandler(std::function<void()> handler) override
    {
        note(handler ? "observe" : "unobserve");
        std::lock_guard guard(lock);
        onChange = std::move(handler);
    }
    std::optional<QString> start() override
    {
        note("start");
        std::lock_guard guard(lock);
        return startFailure;
    }
    void stop() override { note("stop"); }
    void reset() override { note("reset"); }

    // As the audio thread would.
    void deliver(const AudioPcmBuffer &buffer)
    {
        std::lock_guard guard(lock);
        if (tap) tap(buffer);
    }
    bool changeConfiguration()
    {
        std::lock_guard guard(lock);
        if (!onChange) return false;
        onChange();
        return true;
    }
    std::string takeCalls()
    {
        std::lock_guard guard(lock);
        return std::exchange(calls, {});
    }

    std::mutex lock;
    AudioFormat format{48000, 1};
    std::vector<AudioFormat> formats; // returned first, one per call, before `format`
    std::optional<QString> startFailure;

private:
    void note(const char *call)
    {
        std::lock_guard guard(lock);
        calls += (calls.empty() ? "" : " ") + std::string(call);
    }

    std::string calls;
    TapHandler tap;
    std::function<void()> onChange;
};

} // namespace klarinto::testing
