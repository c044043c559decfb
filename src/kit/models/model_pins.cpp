#include "kit/models/model_pins.h"

#include <utility>

namespace quillora {

ModelPin::ModelPin(std::function<void()> action) : m_releasing(std::move(action)) {}

ModelPin::ModelPin(std::vector<std::shared_ptr<ModelPin>> pins)
    : m_releasing([pins = std::move(pins)] {
          for (const auto& pin : pins) {
              if (!pin) continue;
              if (auto action = pin->take()) action();
          }
      }) {}

ModelPin::~ModelPin() { release(); }

std::function<void()> ModelPin::take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_releasing, nullptr);
}

void ModelPin::release() {
    // Run outside the lock so the action may take its counter's lock.
    if (auto action = take()) action();
}

bool ModelPins::pinned() const {
    std::lock_guard lock(m_mutex);
    return m_count > 0;
}

std::shared_ptr<ModelPin> ModelPins::pin() {
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    return std::make_shared<ModelPin>([self = shared_from_this()] {
        std::lock_guard lock(self->m_mutex);
        --self->m_count;
    });
}

bool ModelPins::unlessPinned(const std::function<void()>& action) {
    std::lock_guard lock(m_mutex);
    if (m_count != 0) return false;
    action();
    return true;
}

}  // namespace quillora
