#pragma once

#include "ml/array.h"
#include "ml/decoder/kv_cache.h"
#include "ml/qwen3_asr/qwen3_asr_model.h"
#include "ml/tensor_error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace quillora::ml {

// The recognition work of one recording done while it is made, exact to what the whole file gives
// at once: the log-mel frames that later samples no longer change, the convolution stem of every
// finished chunk and the audio embeddings of every finished attention window (each depends on its
// own frames only), and the prompt run through the decoder: its part before the audio as soon as
// it is known, then up to the last finished window's audio tokens.
//
// The log-mel floor is the whole recording's largest value minus 8, so a louder frame later on
// changes every earlier frame below the new floor: the chunks holding one are convolved again, the
// windows holding those encoded again and the decoder's caches redone from the first of them.
//
// `append` and `seen` may be called from any thread; the rest from one thread at a time.
class AsrStream {
public:
    explicit AsrStream(std::shared_ptr<const Qwen3AsrModel> model);

    void append(std::span<const float> samples);
    [[nodiscard]] std::size_t seen() const;
    // True when `recording` begins with exactly the samples appended so far.
    [[nodiscard]] bool begins(std::span<const float> recording) const;

    // The prompt's ids before the first audio token; the decoder runs them at once and waits for
    // them before any audio. Another prefix replaces them until audio tokens follow; later calls
    // change nothing: the final prompt is compared at the end.
    void setPrefix(std::vector<std::int32_t> ids);
    [[nodiscard]] bool hasPrefix() const { return m_prefix.has_value(); }
    // The caches hold the prefix.
    [[nodiscard]] bool prefixRun() const { return m_prefixFed; }

    // One step of the work the samples so far allow (frames, one chunk's stem, one window's
    // embeddings or a few of its audio tokens through the decoder); false when nothing is left
    // until more samples arrive. A step that `stop` ends between layers fails with `stopped` and
    // leaves the stream as it was.
    [[nodiscard]] std::expected<bool, TensorError> advance(const std::stop_token& stop = {});

    // True once the caches hold the prompt up to every finished window's audio.
    [[nodiscard]] bool caughtUp() const;
    // A guess at the transcript so far: after the finished windows' audio and the prompt's `tail`
    // (from <|audio_end|> on), `start` fed as given, then greedy tokens up to the first of `ends`
    // or `limit` tokens in all, while `going` holds and `stop` is not requested. The caches are
    // left as they were.
    // `between` runs between its decode steps, for work that leaves the caches alone.
    [[nodiscard]] std::expected<std::vector<std::int32_t>, TensorError> draft(
        std::span<const std::int32_t> tail, std::span<const std::int32_t> start, std::int64_t limit,
        std::span<const std::int64_t> ends, const std::function<bool()>& going, const std::stop_token& stop = {},
        const std::function<void()>& between = {});
    // The next finished chunk's stem, as advance takes it, when its frames are in and no chunk
    // needs convolving again under the floor: work a draft's pauses can do, as it leaves the
    // windows and caches alone. False when there was none.
    bool convolveHeard();

    // What the whole recording needs on top: every audio embedding and the caches of the prompt
    // ids `cached`.
    struct Prepared {
        Array audio;  // f32 [audioTokenCount(frames), hidden]
        KVCaches caches;
        std::vector<std::int32_t> cached;
    };
    // For `recording`, which begins with the samples seen; takes the caches out of the stream.
    [[nodiscard]] std::expected<Prepared, TensorError> finish(std::span<const float> recording,
                                                              const std::stop_token& stop = {});

    [[nodiscard]] std::int64_t finishedWindows() const { return std::int64_t(m_windows.size()); }
    // Feature frames whose work is done: those of the windows the caches hold, then those of the
    // chunks convolved after them.
    [[nodiscard]] std::int64_t doneFrames() const;
    // Feature frames the samples seen so far let the work do before the recording ends: those of
    // the finished chunks.
    [[nodiscard]] std::int64_t readyFrames() const;
    // Feature frames per attention window.
    [[nodiscard]] std::int64_t windowFrames() const;
    // Audio tokens the decoder's caches hold.
    [[nodiscard]] std::int64_t prefilledTokens() const { return m_prefilled; }
    // Windows encoded and chunks convolved again because the floor rose, over the stream's life.
    [[nodiscard]] std::int64_t redoneWindows() const { return m_redone; }
    [[nodiscard]] std::int64_t redoneChunks() const { return m_redoneChunks; }

private:
    struct Chunk {
        float floor = 0;   // the floor its features were made with
        float lowest = 0;  // its smallest value before the floor
        Array rows;        // the convolution stem's rows
    };

    [[nodiscard]] std::int64_t windowTokens() const;
    [[nodiscard]] std::int64_t chunksPerWindow() const;
    // The stem's rows of frames [first, last).
    [[nodiscard]] Array convolve(std::span<const float> raw, std::int64_t first, std::int64_t last, float floor,
                                 bool padded) const;
    [[nodiscard]] Chunk convolveChunk(std::span<const float> raw, std::int64_t index, float floor) const;
    // The kept stem rows of chunks [first, last), then `more`, as one array.
    [[nodiscard]] Array stemRows(std::int64_t first, std::int64_t last, const Array* more = nullptr) const;
    // Window `index`'s embeddings from its chunks' kept stems; none once `stop` is requested.
    [[nodiscard]] std::optional<Array> encodeWindow(std::int64_t index, const std::stop_token& stop = {}) const;
    // Moves the settled frames of the samples seen into m_raw.
    void takeFrames();
    // Whether the chunk's features change under `floor`.
    [[nodiscard]] static bool changes(const Chunk& chunk, float floor);
    // Convolves again the chunks the floor changed, encodes again the finished windows holding one
    // and keeps the caches up to the first of those; false when nothing changed.
    bool refloor(std::span<const float> raw, float floor);
    [[nodiscard]] std::int32_t audioToken() const { return m_model->config().audioTokenId; }
    // Keeps the caches up to the audio tokens of the first `windows` windows.
    void trimTo(std::int64_t windows);

    std::shared_ptr<const Qwen3AsrModel> m_model;
    mutable std::mutex m_samplesMutex;
    std::vector<float> m_samples;

    std::vector<float> m_raw;  // settled frames, frame-major [frames, 128]
    std::int64_t m_frames = 0;
    float m_largest = 0;
    std::vector<Chunk> m_chunks;   // every finished chunk's stem
    std::vector<Array> m_windows;  // every finished window's embeddings [tokensPerWindow, hidden]
    std::optional<std::vector<std::int32_t>> m_prefix;
    bool m_prefixFed = false;  // the caches hold the prefix
    KVCaches m_caches;
    std::int64_t m_prefilled = 0;  // audio tokens the caches hold after the prefix
    std::int64_t m_redone = 0;
    std::int64_t m_redoneChunks = 0;
};

}  // namespace quillora::ml
