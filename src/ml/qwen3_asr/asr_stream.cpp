/*
 * Processes a recording while it is still growing, so that little is left to do when it ends.
 * Samples become mel frames, frames become convolved chunks, chunks become encoded windows, and
 * windows are fed to the decoder's caches after the prefix. Each call to advance takes at most one
 * such step. The floor used for normalizing follows the largest value heard, so a new peak can
 * make refloor redo earlier results. The mutex guards the samples; chunks, windows and caches are
 * changed outside it, so the calls that work on them must not overlap. finish completes the rest
 * and hands the caches over.
 */
#include "ml/qwen3_asr/asr_stream.h"

#include "ml/qwen3_asr_features.h"

#include <algorithm>
#include <cstring>

namespace quillora::ml {
namespace {

constexpr std::int64_t kBins = AsrFeatures::melBins;
constexpr std::int64_t kChunkFrames = AudioEncoder::chunkFrames;
// Audio tokens run through the decoder in one step while recording: bounds how long a step keeps
// the model from a request that arrives meanwhile.
constexpr std::int64_t kPrefillTokens = 32;

// Frames lie one after another with kBins values each, so a frame range is one contiguous run. It
// must not be empty, as the minimum is dereferenced.
float lowestOf(std::span<const float> raw, std::int64_t first, std::int64_t last) {
    return *std::min_element(raw.begin() + first * kBins, raw.begin() + last * kBins);
}

}  // namespace

// Members are initialised in declaration order, so m_model has to be declared before m_caches,
// which is made from it.
AsrStream::AsrStream(std::shared_ptr<const Qwen3AsrModel> model)
    : m_model(std::move(model)), m_caches(m_model->makeCache()) {}

// Only stores the samples; takeFrames turns them into frames later, under the same lock.
void AsrStream::append(std::span<const float> samples) {
    std::lock_guard lock(m_samplesMutex);
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
}

std::size_t AsrStream::seen() const {
    std::lock_guard lock(m_samplesMutex);
    return m_samples.size();
}

// Compares samples exactly. A stream that has heard nothing matches every recording.
bool AsrStream::begins(std::span<const float> recording) const {
    std::lock_guard lock(m_samplesMutex);
    return recording.size() >= m_samples.size() && std::equal(m_samples.begin(), m_samples.end(), recording.begin());
}

void AsrStream::setPrefix(std::vector<std::int32_t> ids) {
    // Once audio tokens follow the prefix in the caches it can no longer be replaced, so a later
    // call is ignored.
    if (m_prefilled > 0 || ids.empty() || (m_prefix && *m_prefix == ids)) return;
    // Until audio follows it, another prefix only costs its own run.
    if (m_prefixFed)
        for (auto& cache : m_caches) cache.trim(cache.length());
    // Makes the next advance that reaches the prefix step run the new ids into the emptied caches.
    m_prefixFed = false;
    m_prefix = std::move(ids);
}

std::int64_t AsrStream::windowFrames() const { return m_model->audioTower().windowFrames(); }

std::int64_t AsrStream::windowTokens() const { return audioTokenCount(windowFrames()); }

std::int64_t AsrStream::chunksPerWindow() const { return windowFrames() / kChunkFrames; }

Array AsrStream::convolve(std::span<const float> raw, std::int64_t first, std::int64_t last, float floor,
                          bool padded) const {
    const std::vector<float> mel = normalizedLogMel(raw, floor, first, last);
    return m_model->audioTower().convolve(Array::fromFloats(mel, {kBins, last - first}), padded);
}

AsrStream::Chunk AsrStream::convolveChunk(std::span<const float> raw, std::int64_t index, float floor) const {
    const std::int64_t first = index * kChunkFrames;
    const std::int64_t last = first + kChunkFrames;
    // Keeps the floor and the lowest raw value beside the rows: changes() needs both to tell
    // whether the rows still hold under another floor.
    return {floor, lowestOf(raw, first, last), convolve(raw, first, last, floor, true)};
}

Array AsrStream::stemRows(std::int64_t first, std::int64_t last, const Array* more) const {
    const std::int64_t width = m_model->config().audio.dModel;
    // Relies on every stored chunk having the same number of rows, since the copies below advance
    // by each chunk's real size.
    const std::int64_t kept = (last - first) * audioTokenCount(kChunkFrames);
    Array rows = Array::empty({kept + (more ? more->dim(0) : 0), width}, Dtype::f32);
    float* target = rows.mutableData<float>();
    for (std::int64_t i = first; i < last; ++i) {
        const Array& chunk = m_chunks[std::size_t(i)].rows;
        std::memcpy(target, chunk.data<float>(), chunk.size() * sizeof(float));
        target += chunk.size();
    }
    if (more) std::memcpy(target, more->data<float>(), more->size() * sizeof(float));
    return rows;
}

// All chunks of the window must be present. The result is empty when the work was stopped.
std::optional<Array> AsrStream::encodeWindow(std::int64_t index, const std::stop_token& stop) const {
    return m_model->audioTower().transform(stemRows(index * chunksPerWindow(), (index + 1) * chunksPerWindow()), stop);
}

// With a lowest value of 1.5, moving the floor from 1.0 to 2.0 changes the chunk; with a lowest
// value of 3.0 it does not.
bool AsrStream::changes(const Chunk& chunk, float floor) {
    // Values at or above both floors are the same under either.
    return chunk.floor != floor && (chunk.lowest < floor || chunk.lowest < chunk.floor);
}

// Brings every chunk to the given floor, then encodes again the finished windows that were built
// from changed ones. Returns whether any chunk was convolved again.
bool AsrStream::refloor(std::span<const float> raw, float floor) {
    bool changed = false;
    std::vector<std::int64_t> stale;  // finished windows holding a chunk convolved again
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        if (chunk.floor == floor) continue;
        if (!changes(chunk, floor)) {
            chunk.floor = floor;
            continue;
        }
        chunk = convolveChunk(raw, std::int64_t(i), floor);
        ++m_redoneChunks;
        changed = true;
        const std::int64_t window = std::int64_t(i) / chunksPerWindow();
        // Chunks are visited in rising order, so comparing with the last entry is enough to list
        // each window once. Unfinished windows are left out because they will read the new rows
        // when they are encoded.
        if (window < finishedWindows() && (stale.empty() || stale.back() != window)) stale.push_back(window);
    }
    // Runs after all chunks are done, so a window with several changed chunks is encoded once. No
    // stop token is passed in, so a stop request does not interrupt this.
    for (const std::int64_t window : stale) {
        m_windows[std::size_t(window)] = *encodeWindow(window);
        ++m_redone;
    }
    // Decoder state after the earliest changed window was computed from old rows, so everything
    // from there on must be fed again.
    if (!stale.empty()) trimTo(stale.front());
    return changed;
}

// Keeps the prefix and the first `windows` windows in the caches. If a window had 100 tokens and
// 250 were fed, trimTo(1) would remove 150.
void AsrStream::trimTo(std::int64_t windows) {
    const std::int64_t tokens = windows * windowTokens();
    if (tokens >= m_prefilled) return;
    // The prefix holds no audio and stays.
    for (auto& cache : m_caches) cache.trim(m_prefilled - tokens);
    m_prefilled = tokens;
}

void AsrStream::takeFrames() {
    // Held through the mel computation too, because an append meanwhile could reallocate the
    // samples being read.
    std::lock_guard lock(m_samplesMutex);
    const std::int64_t settled = settledFrameCount(std::int64_t(m_samples.size()));
    if (settled <= m_frames) return;
    const std::vector<float> fresh = logMelFrames(m_samples, m_frames, settled);
    // Starts from a real value, so whatever m_largest held before cannot count as the peak.
    if (m_frames == 0) m_largest = fresh.front();
    m_largest = std::max(m_largest, *std::max_element(fresh.begin(), fresh.end()));
    m_raw.insert(m_raw.end(), fresh.begin(), fresh.end());
    m_frames = settled;
}

// The light counterpart of advance: adds at most one chunk and leaves encoder windows and decoder
// caches alone.
bool AsrStream::convolveHeard() {
    takeFrames();
    const auto chunks = std::int64_t(m_chunks.size());
    if (m_frames == 0 || (chunks + 1) * kChunkFrames > m_frames) return false;
    const float floor = logMelFloor(m_largest);
    // A changed chunk may mean encoding windows again and trimming the caches, which is left to
    // advance.
    if (std::any_of(m_chunks.begin(), m_chunks.end(), [&](const Chunk& chunk) { return changes(chunk, floor); }))
        return false;
    (void)refloor(m_raw, floor);  // only notes the floor in each chunk
    m_chunks.push_back(convolveChunk(m_raw, chunks, floor));
    return true;
}

// Takes the first step that is due: redo for a new floor, convolve a chunk, encode a window, run
// the prefix, or feed audio tokens. True means that work was done and another call may find more;
// false means that nothing is due until more samples or a prefix arrive.
std::expected<bool, TensorError> AsrStream::advance(const std::stop_token& stop) {
    takeFrames();
    if (m_frames == 0) return false;
    const float floor = logMelFloor(m_largest);
    // Comes first because every later step builds on chunks that match the current floor.
    if (refloor(m_raw, floor)) return true;
    // A finished chunk's stem, then a finished window's layers, as soon as their frames are in.
    const auto chunks = std::int64_t(m_chunks.size());
    if ((chunks + 1) * kChunkFrames <= m_frames) {
        m_chunks.push_back(convolveChunk(m_raw, chunks, floor));
        return true;
    }
    const auto finished = std::int64_t(m_windows.size());
    if ((finished + 1) * chunksPerWindow() <= chunks) {
        auto window = encodeWindow(finished, stop);
        // Nothing has been stored yet, so a later call simply encodes this window again.
        if (!window) return std::unexpected(stoppedWork());
        m_windows.push_back(std::move(*window));
        return true;
    }
    // Audio has to follow the prefix in the caches, so without one the decoder waits while chunks
    // and windows still go ahead.
    if (!m_prefix) return false;
    if (!m_prefixFed) {
        // The prompt before the audio depends on no sample: it runs as soon as it is known.
        const Array none = Array::zeros({0, m_model->config().text.hiddenSize}, Dtype::f32);
        auto logits = m_model->forwardEncoded(*m_prefix, none, m_caches, stop);
        if (!logits) return std::unexpected(logits.error());
        // Set only after success, so a failed run is not taken for a fed prefix.
        m_prefixFed = true;
        return true;
    }
    const std::int64_t ready = finished * windowTokens();
    if (m_prefilled >= ready) return false;

    // A step stays within one window.
    const std::int64_t within = m_prefilled % windowTokens();
    // If a window had 100 tokens, with 90 fed and 200 ready, this would be min(32, 110, 10) = 10,
    // and the next step would start at the second window.
    const std::int64_t count = std::min({kPrefillTokens, ready - m_prefilled, windowTokens() - within});
    // One audio token id stands for each encoded row passed along with it.
    const std::vector<std::int32_t> ids(std::size_t(count), audioToken());
    const Array& window = m_windows[std::size_t(m_prefilled / windowTokens())];
    const Array rows = window.slice(within, within + count).copy();
    auto logits = m_model->forwardEncoded(ids, rows, m_caches, stop);
    if (!logits) return std::unexpected(logits.error());
    m_prefilled += count;
    return true;
}

std::int64_t AsrStream::doneFrames() const {
    if (!m_prefixFed) return 0;
    // While the decoder lags behind the encoder, its token position is converted to frames. Once
    // it has caught up, convolved chunks count as well.
    if (m_prefilled < finishedWindows() * windowTokens()) return m_prefilled * windowFrames() / windowTokens();
    return std::max(finishedWindows() * windowFrames(), std::int64_t(m_chunks.size()) * kChunkFrames);
}

std::int64_t AsrStream::readyFrames() const {
    // Rounds down to whole chunks, since advance does not convolve a partial one.
    return settledFrameCount(std::int64_t(seen())) / kChunkFrames * kChunkFrames;
}

bool AsrStream::caughtUp() const {
    // The test for more than 0 is needed because with no finished window both sides of the
    // equality would be 0.
    return m_prefixFed && m_prefilled > 0 && m_prefilled == finishedWindows() * windowTokens();
}

// Decodes greedily on top of the audio fed so far, without lasting effect on the caches. The
// result begins with `start`, which also counts towards `limit`, and is `start` alone when the
// stream has not caught up or `tail` is empty.
std::expected<std::vector<std::int32_t>, TensorError> AsrStream::draft(
    std::span<const std::int32_t> tail, std::span<const std::int32_t> start, std::int64_t limit,
    std::span<const std::int64_t> ends, const std::function<bool()>& going, const std::stop_token& stop,
    const std::function<void()>& between) {
    std::vector<std::int32_t> tokens(start.begin(), start.end());
    if (!caughtUp() || tail.empty()) return tokens;
    // The length to return to. It is read from the first cache, so all caches are taken to be
    // equally long.
    const std::int64_t held = m_caches.front().length();
    const auto restore = [&] {
        for (auto& cache : m_caches) cache.trim(cache.length() - held);
    };
    std::vector<std::int32_t> ids(tail.begin(), tail.end());
    ids.insert(ids.end(), tokens.begin(), tokens.end());
    const Array none = Array::zeros({0, m_model->config().text.hiddenSize}, Dtype::f32);
    auto logits = m_model->forwardEncoded(ids, none, m_caches, stop);
    while (logits && std::int64_t(tokens.size()) < limit && going() && !stop.stop_requested()) {
        const std::vector<float> row = logits->toFloats();
        const auto next = std::int32_t(std::max_element(row.begin(), row.end()) - row.begin());
        // The end token itself is not part of the draft.
        if (std::find(ends.begin(), ends.end(), std::int64_t(next)) != ends.end()) break;
        tokens.push_back(next);
        if (between) between();
        const std::int32_t id[] = {next};
        logits = m_model->forwardEncoded(id, none, m_caches, stop);
    }
    // Must run on failure as well, or the next audio tokens would be fed after the drafted text.
    restore();
    if (!logits) return std::unexpected(logits.error());
    return tokens;
}

// Expects `recording` to start with the samples already heard, as begins() checks; this is not
// tested here. Reuses their frames, chunks and windows and computes only what is missing or has
// changed.
std::expected<AsrStream::Prepared, TensorError> AsrStream::finish(std::span<const float> recording,
                                                                  const std::stop_token& stop) {
    const auto total = std::int64_t(recording.size());
    const std::int64_t frames = featureFrameCount(total);
    std::vector<float> raw = m_raw;
    // Cuts the copied frames to the recording's own count, so that the rest can be appended
    // directly after them.
    raw.resize(std::size_t(std::min(m_frames, frames) * kBins));
    const std::vector<float> rest = logMelFrames(recording, std::min(m_frames, frames), frames);
    raw.insert(raw.end(), rest.begin(), rest.end());

    Prepared prepared;
    const std::int64_t hidden = m_model->config().text.hiddenSize;
    const std::int64_t tokens = audioTokenCount(frames);
    prepared.audio = Array::zeros({tokens, hidden}, Dtype::f32);
    if (tokens == 0) return prepared;

    // Taken over the final frames rather than from m_largest, so the refloor below can still redo
    // chunks and windows and trim the caches.
    const float floor = logMelFloor(*std::max_element(raw.begin(), raw.end()));
    // Windows and chunks past the recording's end (it cannot be shorter than what was seen) are
    // dropped.
    const std::int64_t whole = frames / windowFrames();
    // Extra windows and chunks must go before refloor runs, as it would otherwise read frames past
    // the end of `raw`.
    if (std::int64_t(m_windows.size()) > whole) m_windows.resize(std::size_t(whole));
    const std::int64_t wholeChunks = frames / kChunkFrames;
    if (std::int64_t(m_chunks.size()) > wholeChunks) m_chunks.resize(std::size_t(wholeChunks));
    (void)refloor(raw, floor);

    const std::int64_t kept = std::int64_t(m_windows.size());
    const std::int64_t rowBytes = hidden * std::int64_t(sizeof(float));
    float* target = prepared.audio.mutableData<float>();
    for (const Array& window : m_windows) {
        std::memcpy(target, window.data<float>(), std::size_t(windowTokens() * rowBytes));
        target += windowTokens() * hidden;
    }
    // Frames after the last kept window are encoded together as one shorter piece, made of the
    // stored chunks' rows and then the newly convolved ones.
    if (kept * windowFrames() < frames) {
        // Only the chunks not yet convolved are; the recording's own last chunk is padded whenever
        // it has more than one.
        const auto convolved = std::int64_t(m_chunks.size());
        std::optional<Array> rest;
        if (convolved * kChunkFrames < frames)
            rest = convolve(raw, convolved * kChunkFrames, frames, floor, frames > kChunkFrames);
        const auto tail = m_model->audioTower().transform(
            stemRows(kept * chunksPerWindow(), convolved, rest ? &*rest : nullptr), stop);
        // Returns before the caches are moved out, so the stream still owns them.
        if (!tail) return std::unexpected(stoppedWork());
        std::memcpy(target, tail->data<float>(), std::size_t(tail->dim(0) * rowBytes));
    }

    if (m_prefixFed) {
        prepared.cached = *m_prefix;
        // Lists exactly the ids the caches hold, in order. m_prefilled already reflects any
        // trimming that refloor did.
        prepared.cached.insert(prepared.cached.end(), std::size_t(m_prefilled), audioToken());
        prepared.caches = std::move(m_caches);
    } else {
        prepared.caches = m_model->makeCache();
    }
    // The old caches may have been moved away, so new ones are made and the counters reset to
    // match. Samples, chunks and windows stay.
    m_caches = m_model->makeCache();
    m_prefilled = 0;
    m_prefixFed = false;
    return prepared;
}

}  // namespace quillora::ml
