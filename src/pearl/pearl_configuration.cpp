#include "pearl/pearl_configuration.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillora {

namespace {

// One line, keys in alphabetical order.
constexpr char builtIn[] =
    R"json({"alphaHigh":0.55,"alphaLow":0.1,"audio":{"analysis":"responsive","breath":0,"frequency":1,"gain":1.5839932,"impulses":0.15,"loudness":2,"speech":{"attackDB":5.077188,"enabled":true,"idleMotion":0.02,"pitch":0.99944496,"settling":0.12940045,"timbre":0.5551718,"vowelStrength":0.90656465,"vowels":false}},"background":{"b":0.96,"g":0.952,"r":0.945},"blur":6.779182,"glass":{"backdrop":0,"density":8,"depth":0.507286,"massCount":4,"radius":0.76,"reflection":0,"refraction":0.17627154,"softness":0.20642374,"view":2},"halo":0.6,"jitter":0.1,"jitterX":0.3,"jitterY":0.26,"radius":0.3,"radiusSpeed":0.22,"renderScale":0.5,"splats":[{"color":{"b":0.96794873,"g":0.4289734,"r":0.7896579},"phase":0,"sigma":0.35864958,"speed":3},{"color":{"b":0.95,"g":0.8,"r":0.3},"phase":1.9,"sigma":0.32,"speed":1.9421932},{"color":{"b":0.95,"g":0.35,"r":0.45},"phase":3.8,"sigma":0.24,"speed":1.7498416},{"color":{"b":0.98,"g":0.93,"r":0.65},"phase":5.7,"sigma":0.3,"speed":2.6711879}],"variation":0.14,"warp":0.35,"warpScale":1.2,"warpX":0.25,"warpY":-0.21})json";

}  // namespace

const PearlConfiguration& PearlConfiguration::pearl() {
    // The text is fixed and always decodes.
    static const PearlConfiguration configuration =
        fromJson(QJsonDocument::fromJson(QByteArray::fromRawData(builtIn, sizeof builtIn - 1)).object())
            .value_or(PearlConfiguration{});
    return configuration;
}

std::optional<PearlConfiguration> PearlConfiguration::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    PearlConfiguration configuration;
    const auto audio = json.toObject().value("audio");
    if (audio.isUndefined() || audio.isNull()) return configuration;
    if (!audio.isObject()) return std::nullopt;
    AudioResponse response;
    const auto speech = audio.toObject().value("speech");
    if (!speech.isUndefined() && !speech.isNull()) {
        response.speech = SpeechSettings::fromJson(speech);
        if (!response.speech) return std::nullopt;
    }
    configuration.audio = std::move(response);
    return configuration;
}

}  // namespace quillora
