#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillora {

// The ring between the real-time input thread (the one producer) and the capture writer (the one
// consumer). Positions are running totals published with release stores and read with acquire
// loads. Gaps in the device's timeline are filled with silence up to a budget for the whole
// recording; when the recording can no longer be kept whole, `failed` is set for good.
class RecordingInbox {
public:
    // Two seconds of ring and one second of fill budget.
    RecordingInbox(double rate, int channels);
    RecordingInbox(std::int64_t capacity, int channels, std::int64_t fillLimit);

    RecordingInbox(const RecordingInbox&) = delete;
    RecordingInbox& operator=(const RecordingInbox&) = delete;

    // Producer only. Silent frames to put before a slice at `before` with `frames` frames, or
    // nothing when the slice overlaps earlier audio or the fill budget would be exceeded.
    [[nodiscard]] std::optional<std::int64_t> silence(std::optional<std::int64_t> before, std::int64_t frames);
    // Producer only. Writes the silence and gives the position of the slice's first sample, or
    // nothing (and sets `failed`) when the ring has no room.
    [[nodiscard]] std::optional<std::int64_t> reserve(std::int64_t silent, std::int64_t frames);
    // Producer only: the slice's samples go at `position` modulo capacity, then `publish`.
    float* ring() { return m_ring.data(); }
    void publish(std::int64_t written, std::int64_t addedFrames);
    [[nodiscard]] std::int64_t writtenByProducer() const { return m_written.load(std::memory_order_relaxed); }

    // Consumer only: every published sample not yet taken, in order.
    [[nodiscard]] std::vector<float> drain();

    void markFailed() { m_failed.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    [[nodiscard]] std::int64_t frames() const { return m_frames.load(std::memory_order_relaxed); }
    [[nodiscard]] int gaps() const { return m_gaps.load(std::memory_order_relaxed); }

    [[nodiscard]] std::int64_t capacity() const { return m_capacity; }
    [[nodiscard]] int channels() const { return m_channels; }
    [[nodiscard]] std::int64_t fillLimit() const { return m_fillLimit; }
    // Producer-side state, for tests and diagnostics on the producer's thread.
    [[nodiscard]] std::optional<std::int64_t> expected() const { return m_expected; }
    [[nodiscard]] std::int64_t filled() const { return m_filled; }

private:
    std::vector<float> m_ring;
    std::int64_t m_capacity;
    int m_channels;
    std::int64_t m_fillLimit;

    alignas(64) std::atomic<std::int64_t> m_written{0};
    std::optional<std::int64_t> m_expected;
    std::int64_t m_filled = 0;
    alignas(64) std::atomic<std::int64_t> m_consumed{0};
    alignas(64) std::atomic<bool> m_failed{false};
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<int> m_gaps{0};
};

}  // namespace quillora
