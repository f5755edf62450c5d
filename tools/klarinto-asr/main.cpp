// klarinto-asr: transcribes a 16 kHz mono WAV file with a Whisper model folder and prints the
// text and the engine's metrics. Decodes with the options the dictation session uses.

#include "asr/wav.h"
#include "asr/whisper_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives back 2, so that callers can return or exit with it; exceptions while loading or
// transcribing end with 1.
int usage()
{
    std::fprintf(stderr, "usage: klarinto-asr --model DIR [--tokenizer DIR] [--fallbacks N] [--workers N] [--vad]\n"
                         "                    [--language CODE] [--seed N] [--tokens] [--quiet] AUDIO.wav\n"
                         "  --model DIR      folder with config.json and model.safetensors\n"
                         "  --tokenizer DIR  folder with tokenizer.json (default: the model folder)\n"
                         "  --fallbacks N    temperature fallbacks per window (default 1)\n"
                         "  --workers N      windows decoded at once (default 4 when over 30 s, else 1)\n"
                         "  --vad            voice-activity chunking (default: on when over 30 s)\n"
                         "  --tokens         also print each window's tokens\n"
                         "  --quiet          no progress lines\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace klarinto::asr;
    std::string model, tokenizer, audio;
    DecodingOptions options;
    options.temperatureFallbackCount = 1;
    options.windowClipTime = 0.1;
    options.noSpeechThreshold = 0.6f;
    int workers = -1;
    bool vad = false, printTokens = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next word as the option's value and moves i past it, so the loop does not read
        // it again as an option. With no word left it prints the usage and ends the process, as a
        // lambda cannot return from main.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(usage());
            }
            return argv[++i];
        };
        // Known options must be tested before the check for a leading dash, which turns the rest
        // away. Any other word is the audio path, and the last one given wins. Text that is not a
        // number counts as 0 in the numeric options.
        if (arg == "--model")
            model = value();
        else if (arg == "--tokenizer")
            tokenizer = value();
        else if (arg == "--fallbacks")
            options.temperatureFallbackCount = std::atoi(value().c_str());
        else if (arg == "--workers")
            workers = std::atoi(value().c_str());
        else if (arg == "--language")
            options.language = value();
        else if (arg == "--seed")
            options.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--vad")
            vad = true;
        else if (arg == "--tokens")
            printTokens = true;
        else if (arg == "--quiet")
            quiet = true;
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else
            audio = arg;
    }
    if (model.empty() || audio.empty()) return usage();
    // Has to wait until all arguments are read, as --model may come last.
    if (tokenizer.empty()) tokenizer = model;
    try {
        const auto samples = readWav16kMono(audio);
        // At 16,000 samples a second, 480,000 samples are exactly 30 s and do not count as long;
        // one more does.
        const bool longRecording = double(samples.size()) / 16000.0 > 30.0;
        // The flag can only switch chunking on; a long recording gets it without the flag.
        if (vad || longRecording) options.chunkingStrategy = ChunkingStrategy::voiceActivity;
        // A worker count from the command line, 0 included, wins over the choice by length; -1
        // means none was given.
        options.concurrentWorkerCount = workers >= 0 ? workers : (longRecording ? 4 : 0);
        auto engine = WhisperEngine::load(model, tokenizer);
        // Progress and engine notes go to stderr, so stdout holds only the text, the tokens if
        // asked for and the metrics.
        if (!quiet)
            std::fprintf(stderr, "kernels: %s (%s)\n", engine->kernelChoice().name.c_str(),
                         engine->kernelChoice().reason.c_str());
        ProgressCallback progress;
        if (!quiet)
            progress = [](const TranscriptionProgress &p) {
                // The carriage return rewrites one line in place; the newline printed after
                // transcribing ends it.
                std::fprintf(stderr, "\r[window %d, fallbacks %d] %zu bytes", p.windowId, p.windowFallbacks,
                             p.text.size());
                return true;
            };
        const auto results = engine->transcribe(samples, options, progress);
        if (!quiet) std::fprintf(stderr, "\n");
        for (const auto &result : results) {
            std::printf("%s\n", result.text.c_str());
            if (printTokens)
                for (const auto &segment : result.segments) {
                    std::printf("tokens:");
                    for (int t : segment.tokens) std::printf(" %d", t);
                    std::printf("\n");
                }
        }
        // Read after transcribing, so that the figures include that run; --quiet does not hide
        // them.
        const auto m = engine->lastMetrics();
        std::printf("load_ms=%.1f mel_ms=%.1f encode_ms=%.1f decode_ms=%.1f windows=%d tokens=%d fallbacks=%d\n",
                    m.loadMilliseconds, m.melMilliseconds, m.encodeMilliseconds, m.decodeMilliseconds, m.windows,
                    m.tokens, m.fallbacks);
    } catch (const AsrError &e) {
        // Both handlers end with 1; the words "unexpected failure" set other exceptions apart from
        // the engine's own errors.
        std::fprintf(stderr, "klarinto-asr: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "klarinto-asr: unexpected failure: %s\n", e.what());
        return 1;
    }
    return 0;
}
