#pragma once

#include <functional>
#include <utility>

namespace quillora {

// Whether the microphone may be used. The sound server has no per-application consent, so use
// is granted whenever a server answers; tests inject another answer.
class MicrophoneAuthorization {
public:
    using Check = std::function<bool()>;

    // Asks the sound server; only a check that has to connect blocks, for at most the time-out.
    [[nodiscard]] static MicrophoneAuthorization soundServer();
    explicit MicrophoneAuthorization(Check check) : m_check(std::move(check)) {}

    [[nodiscard]] bool isAuthorized() const { return m_check && m_check(); }

private:
    Check m_check;
};

}  // namespace quillora
