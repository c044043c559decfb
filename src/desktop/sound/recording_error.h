#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace quillora {

// Why a microphone start failed; `description` is the sentence the user sees.
class RecordingError {
public:
    enum class Kind { deviceUnavailable, unsupportedFormat, micNotAuthorized, alreadyRecording, notResponding };

    [[nodiscard]] static RecordingError deviceUnavailable(std::optional<QString> name = std::nullopt) {
        return RecordingError(Kind::deviceUnavailable, std::move(name));
    }
    [[nodiscard]] static RecordingError unsupportedFormat(double rate) {
        return RecordingError(Kind::unsupportedFormat, rate);
    }
    [[nodiscard]] static RecordingError micNotAuthorized() { return RecordingError(Kind::micNotAuthorized, {}); }
    [[nodiscard]] static RecordingError alreadyRecording() { return RecordingError(Kind::alreadyRecording, {}); }
    [[nodiscard]] static RecordingError notResponding() { return RecordingError(Kind::notResponding, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::optional<QString> name() const;
    [[nodiscard]] std::optional<double> rate() const;
    [[nodiscard]] QString errorDescription() const;

    // Same case and equal payloads; rates compare as doubles.
    bool operator==(const RecordingError& other) const;

private:
    using Payload = std::variant<std::monostate, std::optional<QString>, double>;
    RecordingError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    Payload m_payload;
};

}  // namespace quillora
