/*
 * Turns samples into text in stages: the recording is cut into pieces, each piece becomes a
 * spectrogram, each spectrogram is divided into windows, and workers encode and decode the windows
 * into slots that are finally joined in order. The workers overlap, but spectrograms, encoder
 * passes and decoder steps take turns on one compute mutex; the gain comes from steps that wait at
 * the same time and are run as one batch. The callback and the metrics sit behind a second mutex,
 * so reading them does not wait for a computation. Failures are kept per window until the workers
 * have been joined, and only then reach the caller.
 */
#include "asr/whisper_engine.h"

#include "asr/decoding.h"
#include "asr/mel.h"
#include "asr/thread_pool.h"
#include "asr/voice_activity.h"
#include "asr/whisper_network.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

namespace klarinto::asr {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Compares against ASCII bytes instead of asking the locale, so the bytes of multi-byte UTF-8
// characters are never cut off. Text of nothing but spaces comes back empty, which transcribe()
// relies on to drop blank windows.
std::string trim(const std::string &text)
{
    const auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Gathers the single-token steps of windows decoding at the same time into one batched step:
// the decoder is bound by reading its weights, so several windows cost little more than one.
// Whoever finds no batch running leads: it takes every waiting step, runs them together under
// the compute lock, and wakes their owners.
class StepBatcher
{
public:
    StepBatcher(AudioModel &model, std::mutex &compute, std::atomic<double> &milliseconds)
        : m_model(model), m_compute(compute), m_milliseconds(milliseconds)
    {}

    void step(WindowDecoder &decoder, int token, std::vector<float> &logits, const CancelToken &cancel)
    {
        // Lives on the caller's stack while other threads hold a pointer to it. That works because
        // step() leaves the loop only once `done` is set, after the leader has finished with the
        // request.
        Request request{&decoder, token, &logits, false, nullptr};
        std::unique_lock lock(m_mutex);
        m_waiting.push_back(&request);
        // A step that arrives during a batch stays in m_waiting and goes into a later one. Whoever
        // leads next is still undone, so its own request is among those it takes, and leading once
        // is enough to end its loop.
        while (!request.done) {
            if (m_leading) {
                m_finished.wait(lock);
                continue;
            }
            m_leading = true;
            std::vector<Request *> batch;
            batch.swap(m_waiting);
            // Released while computing, so that other windows can queue their steps for the next
            // batch in the meantime.
            lock.unlock();
            run(batch, cancel);
            lock.lock();
            // Set under m_mutex together with m_leading, so a waiter sees either its finished step
            // or a free lead when it wakes.
            for (auto *r : batch) r->done = true;
            m_leading = false;
            m_finished.notify_all();
        }
        if (request.failure) std::rethrow_exception(request.failure);
    }

private:
    struct Request {
        WindowDecoder *decoder;
        int token;
        std::vector<float> *logits;
        bool done = false;
        std::exception_ptr failure;
    };

    // Runs one batch on the leader's thread with the leader's cancel token. An exception from the
    // model is stored in every request of the batch, and each owner rethrows it from its own
    // step().
    void run(const std::vector<Request *> &batch, const CancelToken &cancel)
    {
        std::vector<WindowDecoder *> decoders;
        std::vector<int> tokens;
        for (auto *r : batch) {
            decoders.push_back(r->decoder);
            tokens.push_back(r->token);
        }
        try {
            std::lock_guard lock(m_compute);
            const auto start = Clock::now();
            m_model.decodeBatch(decoders, tokens, m_logits, cancel);
            m_milliseconds.fetch_add(millisecondsSince(start));
            // The logits come back as one row per request, in batch order. With 12 values for 3
            // requests a row is 4 long, and request 1 gets values 4 to 7.
            const std::size_t vocab = m_logits.size() / batch.size();
            for (std::size_t i = 0; i < batch.size(); ++i)
                batch[i]->logits->assign(m_logits.begin() + std::ptrdiff_t(i * vocab),
                                         m_logits.begin() + std::ptrdiff_t((i + 1) * vocab));
        } catch (...) {
            for (auto *r : batch) r->failure = std::current_exception();
        }
    }

    AudioModel &m_model;
    std::mutex &m_compute;
    std::atomic<double> &m_milliseconds;
    // Guards m_waiting, m_leading and the requests' `done`. It is not held while the compute lock
    // is taken.
    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::vector<Request *> m_waiting;
    bool m_leading = false;
    // Touched only by the current leader under the compute lock, and kept between batches to reuse
    // its memory.
    std::vector<float> m_logits;
};

// A window's decoder as the decoding policy sees it: prompts run alone under the compute
// lock, single-token steps go through the batcher.
class SharedDecoder final : public WindowDecoder
{
public:
    SharedDecoder(std::unique_ptr<WindowDecoder> inner, std::mutex &compute, std::atomic<double> &milliseconds,
                  StepBatcher &batcher)
        : m_inner(std::move(inner)), m_compute(compute), m_milliseconds(milliseconds), m_batcher(batcher)
    {}
    int vocabSize() const override { return m_inner->vocabSize(); }
    int maxTokens() const override { return m_inner->maxTokens(); }
    void reset() override { m_inner->reset(); }
    void decode(std::span<const int> tokens, std::vector<float> &logits, const CancelToken &cancel) override
    {
        // Must come before the lock below: the batcher's leader takes the same non-recursive
        // mutex, so holding it here would deadlock. The inner decoder is passed, not this wrapper,
        // because WhisperModel::decodeBatch recognises only its own decoder type and otherwise
        // falls back to the base class.
        if (tokens.size() == 1) return m_batcher.step(*m_inner, tokens[0], logits, cancel);
        std::lock_guard lock(m_compute);
        const auto start = Clock::now();
        m_inner->decode(tokens, logits, cancel);
        m_milliseconds.fetch_add(millisecondsSince(start));
    }

private:
    std::unique_ptr<WindowDecoder> m_inner;
    std::mutex &m_compute;
    std::atomic<double> &m_milliseconds;
    StepBatcher &m_batcher;
};

struct Window {
    std::size_t piece; // index of the chunk (or 0 for the whole recording)
    int seekFrame;     // within the piece's spectrogram
    int frames;        // content frames in this window
};

} // namespace

std::unique_ptr<WhisperEngine> WhisperEngine::load(const std::string &modelFolder, const std::string &tokenizerFolder,
                                                   const std::string &cacheFolder, const CancelToken &cancel)
{
    const auto start = Clock::now();
    cancel.throwIfCancelled(kLoadCancelled);
    auto tokenizer = Tokenizer::load(tokenizerFolder + "/tokenizer.json");
    // The set first: an 8-bit one quantises the encoder's MLP weights as they load and keeps no
    // binary16 copy of them.
    KernelChoice choice = chooseKernels(cacheFolder, cancel);
    auto model = WhisperModel::load(modelFolder, *choice.set, cancel);
    // A token id indexes the embedding and the logits, so one beyond the model's vocabulary would
    // have no row. A tokenizer with fewer tokens is accepted.
    if (tokenizer.size() > model->config().vocabSize)
        throw AsrError(AsrErrorKind::format, "the tokenizer has more tokens than the model's vocabulary");
    SpecialTokens::from(tokenizer); // refuses a tokenizer without the tokens decoding needs
    auto engine = std::make_unique<WhisperEngine>(std::move(model), std::move(tokenizer), millisecondsSince(start));
    engine->m_kernelChoice = std::move(choice);
    return engine;
}

// Members are initialised in the order the header declares them, so m_model must stay declared
// before m_frontEnd, which asks it for the number of mel bins. The parameter `model` is already
// empty by then.
WhisperEngine::WhisperEngine(std::unique_ptr<AudioModel> model, Tokenizer tokenizer, double loadMilliseconds)
    : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)),
      m_frontEnd(std::make_unique<MelFrontEnd>(m_model->melBins())), m_loadMilliseconds(loadMilliseconds)
{
    computePool(); // from here on OpenBLAS runs single-threaded inside the pool's tasks
    m_lastMetrics.loadMilliseconds = loadMilliseconds;
}

// Defined here because the header only forward-declares MelFrontEnd, and destroying its unique_ptr
// needs the complete type.
WhisperEngine::~WhisperEngine() = default;

void WhisperEngine::setSegmentDiscoveryCallback(SegmentCallback callback)
{
    std::lock_guard lock(m_stateMutex);
    m_segmentCallback = std::move(callback);
}

// Returns a copy, so the callback is later invoked without m_stateMutex and may itself call the
// engine's accessors. A transcription takes its copy at the start; a later change does not affect
// it.
SegmentCallback WhisperEngine::segmentDiscoveryCallback() const
{
    std::lock_guard lock(m_stateMutex);
    return m_segmentCallback;
}

TranscriptionMetrics WhisperEngine::lastMetrics() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lastMetrics;
}

std::vector<TranscriptionResult> WhisperEngine::transcribe(std::span<const float> samples,
                                                           const DecodingOptions &options,
                                                           const ProgressCallback &onProgress,
                                                           const SegmentCallback &onSegmentsGiven,
                                                           const CancelToken &cancel)
{
    const WindowDecodingPolicy policy(m_tokenizer, options); // validates the options first
    const SegmentCallback onSegments = onSegmentsGiven ? onSegmentsGiven : segmentDiscoveryCallback();
    if (options.windowClipTime < 0 || options.concurrentWorkerCount < 0)
        throw AsrError(AsrErrorKind::invalidArgument, "window clip time and worker count must not be negative");

    // The pool's threads stay awake from here to the text, and sleeping ones are woken now, while
    // the spectrogram is computed, rather than by the encoder's first loop.
    const ThreadPool::Awake awake(computePool());
    std::atomic<double> melMs{0}, encodeMs{0}, decodeMs{0};
    std::atomic<int> windowsDone{0}, tokens{0}, fallbacks{0}, nextWindowId{0}, nextSegmentId{0};
    // The values are positional and must follow the field order of TranscriptionMetrics.
    auto storeMetrics = [&] {
        std::lock_guard lock(m_stateMutex);
        m_lastMetrics = {m_loadMilliseconds, melMs.load(),  encodeMs.load(), decodeMs.load(),
                         windowsDone.load(), tokens.load(), fallbacks.load()};
    };

    // The pieces to transcribe: voice-activity chunks, or the whole recording.
    std::vector<AudioChunk> pieces;
    if (samples.empty()) {
        storeMetrics();
        return {};
    }
    if (options.chunkingStrategy == ChunkingStrategy::voiceActivity)
        pieces = chunkByVoiceActivity(samples);
    else
        pieces.push_back({0, samples.size()});

    // Spectrogram of every piece, padded with 30 s of silence so the last window is whole.
    std::vector<std::vector<float>> mels(pieces.size());
    std::vector<int> melFrames(pieces.size());
    std::vector<Window> windows;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        cancel.throwIfCancelled();
        const auto start = Clock::now();
        const auto piece = samples.subspan(pieces[p].begin, pieces[p].end - pieces[p].begin);
        {
            std::lock_guard lock(m_computeMutex);
            mels[p] = m_frontEnd->compute(piece, kWindowSamples);
        }
        melMs.fetch_add(millisecondsSince(start));
        melFrames[p] = int(mels[p].size() / std::size_t(m_frontEnd->melBins()));
        // Every non-empty piece gets its first window; a later one only when it holds more
        // than the window clip time of audio.
        const int contentFrames = int((piece.size() + kHopLength - 1) / kHopLength);
        // Steps over content frames only, not the padding. With windows of 3000 frames, 7000
        // content frames give windows at 0, 3000 and 6000, the last with 1000 frames.
        for (int seek = 0; seek < contentFrames;) {
            const int frames = std::min(kWindowFrames, contentFrames - seek);
            // The comparison includes equality: with a clip time of 1 s and 100 frames a second, a
            // rest of 100 frames is dropped and one of 101 is kept.
            if (seek > 0 && double(contentFrames - seek) * kHopLength / kSampleRate <= options.windowClipTime) break;
            windows.push_back({p, seek, frames});
            seek += frames;
        }
    }

    // Times come from the window's bounds within the whole recording, not from tokens. At 16 kHz
    // with a hop of 160, a piece starting at sample 160000 and a window at frame 3000 give a start
    // of 10 + 30 = 40 s and a seek of 1000 + 3000 = 4000.
    auto makeSegment = [&](const Window &window, const DecodedWindow &d, int id) {
        const double pieceStart = double(pieces[window.piece].begin) / kSampleRate;
        TranscriptionSegment segment;
        segment.id = id;
        segment.seek = int(pieces[window.piece].begin / kHopLength) + window.seekFrame;
        segment.start = float(pieceStart + double(window.seekFrame) * kHopLength / kSampleRate);
        segment.end = float(pieceStart + double(window.seekFrame + window.frames) * kHopLength / kSampleRate);
        segment.text = d.text;
        segment.tokens = d.tokens;
        segment.temperature = d.temperature;
        segment.averageLogProb = d.averageLogProb;
        segment.compressionRatio = d.compressionRatio;
        segment.noSpeechProbability = d.noSpeechProbability;
        return segment;
    };
    // One batcher per call, so a batch never mixes windows of two transcriptions, whose cancel
    // tokens and counters differ.
    StepBatcher batcher(*m_model, m_computeMutex, decodeMs);
    // Sized before the workers start; each worker writes only the slot of the window it claimed,
    // so the slots need no lock.
    std::vector<DecodedWindow> decoded(windows.size());
    std::vector<std::exception_ptr> failures(windows.size());
    std::atomic<std::size_t> nextWork{0};
    std::atomic<bool> stop{false};
    const int nMels = m_frontEnd->melBins();
    // Claims windows until none are left or one has failed. Every exception of a window, including
    // one thrown by a callback, is caught here, since one escaping a thread's function would end
    // the process.
    auto worker = [&] {
        while (!stop.load()) {
            const std::size_t w = nextWork.fetch_add(1);
            if (w >= windows.size()) return;
            try {
                cancel.throwIfCancelled();
                const auto &window = windows[w];
                const int windowId = nextWindowId.fetch_add(1);
                // Rounds the content up to a whole hundred and adds a hundred frames of what
                // follows: 250 becomes 400, and 2950 would become 3100 but is capped at the window
                // size. Multiples of 100 also satisfy the encoder's demand for an even count.
                const int frames = options.shortenEncoderInput
                                       ? std::min(kWindowFrames, (window.frames + 99) / 100 * 100 + 100)
                                       : kWindowFrames;
                std::vector<float> mel(std::size_t(nMels) * frames);
                // The spectrogram is stored bin by bin, so a window is not contiguous: each bin's
                // stretch is copied from rows melFrames apart into rows `frames` apart.
                for (int m = 0; m < nMels; ++m)
                    std::copy_n(mels[window.piece].begin() + std::ptrdiff_t(m) * melFrames[window.piece] +
                                    window.seekFrame,
                                frames, mel.begin() + std::ptrdiff_t(m) * frames);
                std::unique_ptr<WindowDecoder> inner;
                {
                    std::lock_guard lock(m_computeMutex);
                    const auto start = Clock::now();
                    inner = m_model->encodeWindow(mel, cancel);
                    encodeMs.fetch_add(millisecondsSince(start));
                }
                SharedDecoder decoder(std::move(inner), m_computeMutex, decodeMs, batcher);
                int windowFallbacks = 0;
                auto progress = [&](const std::string &text, int fallbackCount, float temperature) {
                    // The policy reports a running count for the window, so only the increase goes
                    // into the shared total: reports of 0, 1, 1, 2 add 0, 1, 0, 1.
                    fallbacks.fetch_add(fallbackCount - windowFallbacks);
                    windowFallbacks = fallbackCount;
                    if (!onProgress) return true;
                    return onProgress({windowId, text, fallbackCount, fallbacks.load(), temperature});
                };
                decoded[w] = policy.decode(decoder, windowId, progress, cancel);
                // Picks up fallbacks that came after the last progress report.
                fallbacks.fetch_add(decoded[w].fallbacks - windowFallbacks);
                tokens.fetch_add(decoded[w].sampledTokens);
                windowsDone.fetch_add(1);
                const auto &result = decoded[w];
                // Sent as soon as the window is decoded, so with several workers segments can
                // arrive out of time order. Their ids follow discovery and may differ from those
                // in the returned results.
                if (onSegments && !result.skippedAsSilence && !trim(result.text).empty())
                    onSegments({makeSegment(window, result, nextSegmentId.fetch_add(1))});
            } catch (...) {
                failures[w] = std::current_exception();
                stop.store(true);
            }
        }
    };
    // A count of 0 means one worker, and there are never more workers than windows: 8 requested
    // for 3 windows gives 3. The lower bound of 1 also covers having no windows.
    const int workers = std::max(
        1, std::min<int>(options.concurrentWorkerCount ? options.concurrentWorkerCount : 1, int(windows.size())));
    {
        // The calling thread is one of the workers. The jthreads join when this block ends, so
        // everything after it reads the slots and counters without racing.
        std::vector<std::jthread> threads;
        for (int i = 1; i < workers; ++i) threads.emplace_back(worker);
        worker();
    }
    // Stored before anything is thrown, so a failed run leaves its metrics too.
    storeMetrics();
    // Checked first, so a cancelled run reports the cancellation rather than some window's
    // failure. Otherwise the failure of the earliest window wins.
    cancel.throwIfCancelled();
    for (auto &failure : failures)
        if (failure) std::rethrow_exception(failure);

    std::vector<TranscriptionResult> results(pieces.size());
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        results[p].start = double(pieces[p].begin) / kSampleRate;
        results[p].end = double(pieces[p].end) / kSampleRate;
    }
    // Numbered in window order and carried on across pieces, without restarting for each result.
    int segmentId = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        auto &result = results[windows[w].piece];
        const auto &d = decoded[w];
        // The first window of a piece that has a language token decides, even if that window is
        // then skipped as silence.
        if (result.language.empty() && d.languageToken >= 0) {
            const auto content = m_tokenizer.tokenBytes(d.languageToken);
            // Strips the two-character marks on either side: "<|en|>" has 6 bytes, so 2 are taken
            // from position 2, giving "en".
            result.language = content.size() > 4 ? content.substr(2, content.size() - 4) : content;
        }
        if (d.skippedAsSilence) continue;
        const auto text = trim(d.text);
        if (text.empty()) continue;
        result.text += (result.text.empty() ? "" : " ") + text;
        // The segment keeps the window's text untrimmed; only the joined text of the result uses
        // the trimmed form.
        result.segments.push_back(makeSegment(windows[w], d, segmentId++));
    }
    return results;
}

} // namespace klarinto::asr
