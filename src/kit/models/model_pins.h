#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora {

// Keeps a model loaded while a job needs it. Released once: by `release()`, by a grouped pin, or
// when the last reference goes. Thread-safe.
class ModelPin {
public:
    explicit ModelPin(std::function<void()> action);
    // Releases every given pin, in order; pins already released are skipped.
    explicit ModelPin(std::vector<std::shared_ptr<ModelPin>> pins);
    ~ModelPin();
    ModelPin(const ModelPin&) = delete;
    ModelPin& operator=(const ModelPin&) = delete;

    void release();

private:
    std::function<void()> take();

    std::mutex m_mutex;
    std::function<void()> m_releasing;
};

// An engine's count of pins handed out. Create it shared: every pin keeps its counter alive.
class ModelPins : public std::enable_shared_from_this<ModelPins> {
public:
    [[nodiscard]] static std::shared_ptr<ModelPins> create() { return std::shared_ptr<ModelPins>(new ModelPins); }

    [[nodiscard]] bool pinned() const;
    [[nodiscard]] std::shared_ptr<ModelPin> pin();
    // Runs `action` with the count held at 0 and answers true; answers false when pinned. The action
    // must not use this counter again.
    bool unlessPinned(const std::function<void()>& action);

private:
    ModelPins() = default;

    mutable std::mutex m_mutex;
    std::int64_t m_count = 0;
};

}  // namespace quillora
