#include "desktop/sound/recording_error.h"

#include <cmath>

namespace quillora {

std::optional<QString> RecordingError::name() const {
    if (const auto* name = std::get_if<std::optional<QString>>(&m_payload)) return *name;
    return std::nullopt;
}

std::optional<double> RecordingError::rate() const {
    if (const auto* rate = std::get_if<double>(&m_payload)) return *rate;
    return std::nullopt;
}

QString RecordingError::errorDescription() const {
    switch (m_kind) {
    case Kind::deviceUnavailable:
        if (const auto device = name())
            return *device +
                   QStringLiteral(" isn’t available. Reconnect it, or choose another microphone in Settings.");
        return QStringLiteral("No microphone is connected.");
    case Kind::unsupportedFormat: {
        const double hz = rate().value_or(0);
        if (hz > 0 && hz < 16000)
            return QStringLiteral(
                       "This microphone records at %1 Hz, too low for speech. Choose another microphone in "
                       "Settings.")
                .arg(static_cast<qlonglong>(std::trunc(hz)));
        return QStringLiteral("This microphone’s audio format isn’t supported. Choose another microphone in Settings.");
    }
    case Kind::micNotAuthorized:
        return QStringLiteral("Quillora isn’t allowed to use the microphone. Allow it in Setup.");
    case Kind::alreadyRecording: return QStringLiteral("Quillora is already recording.");
    case Kind::notResponding:
        return QStringLiteral("The microphone didn’t respond. Reconnect it, or quit and reopen Quillora.");
    }
    return {};
}

bool RecordingError::operator==(const RecordingError& other) const {
    if (m_kind != other.m_kind) return false;
    if (const auto* rate = std::get_if<double>(&m_payload)) {
        const auto* otherRate = std::get_if<double>(&other.m_payload);
        return otherRate && *rate == *otherRate;  // as doubles: NaN equals nothing
    }
    return m_payload == other.m_payload;
}

}  // namespace quillora
