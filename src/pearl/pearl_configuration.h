#pragma once

#include "audio/speech_settings.h"
#include "foundation/json_writer.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>
#include <span>
#include <vector>

namespace quillora {

struct AudioMotion;

struct RGB {
    float r = 0;
    float g = 0;
    float b = 0;
    bool operator==(const RGB&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<RGB> fromJson(const QJsonValue& json);
};

// How the glass layer composes the volume; coded as its integer.
enum class GlassView { sphere = 0, contents = 1, combined = 2 };

struct GlassSettings {
    float radius = 0;
    float refraction = 0;
    float reflection = 0;
    float depth = 0;
    float density = 0;
    float softness = 0;
    int massCount = 0;
    GlassView view = GlassView::sphere;
    int backdrop = 0;
    bool operator==(const GlassSettings&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<GlassSettings> fromJson(const QJsonValue& json);
};

// One coloured gaussian of the volume.
struct Splat {
    RGB color;
    float sigma = 0;
    float speed = 0;
    float phase = 0;
    bool operator==(const Splat&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<Splat> fromJson(const QJsonValue& json);
};

// How the orb answers the voice. The initial values stand in when a configuration has none.
struct AudioResponse {
    float loudness = 1.2f;
    float frequency = 0.8f;
    float impulses = 0.7f;
    float breath = 0;
    // Decibels added to the input level.
    float gain = 0;
    // Carried and compared; the orb reads nothing of it.
    std::optional<SpectralMode> analysis;
    std::optional<SpeechSettings> speech;

    // The speech settings, or their initial values when absent.
    [[nodiscard]] SpeechSettings speechSettings() const { return speech.value_or(SpeechSettings{}); }
    [[nodiscard]] bool valid() const;
    bool operator==(const AudioResponse&) const = default;
    [[nodiscard]] JsonValue toJson() const;
    [[nodiscard]] static std::optional<AudioResponse> fromJson(const QJsonValue& json);
};

// The orb's complete tuning, of which the built-in one is `pearl()`.
struct PearlConfiguration {
    // Floats in one parameter block with the four splats that a valid configuration holds.
    static constexpr std::size_t uniformCount = 88;

    std::optional<GlassSettings> glass;
    std::optional<AudioResponse> audio;
    std::vector<Splat> splats;
    float radius = 0;
    float variation = 0;
    float radiusSpeed = 0;
    float jitter = 0;
    float jitterX = 0;
    float jitterY = 0;
    float warp = 0;
    float warpScale = 0;
    float warpX = 0;
    float warpY = 0;
    float alphaLow = 0;
    float alphaHigh = 0;
    float halo = 0;
    RGB background;
    // Size of the offscreen volume target relative to the drawable: 1, 0.5 or 0.25.
    float renderScale = 1;
    // Strength of the two blur passes, 0 to 60.
    float blur = 0;

    bool operator==(const PearlConfiguration&) const = default;

    // `audio`, or the initial response when it is absent.
    [[nodiscard]] AudioResponse response() const { return audio.value_or(AudioResponse{}); }
    [[nodiscard]] bool valid() const;

    // The parameter block of one pass: 56 + 8 per splat floats. Slots 65 and 66 are left 0 for the
    // renderer's state and age. Does not check `valid`.
    [[nodiscard]] std::vector<float> uniforms(double time, int width, int height, const AudioMotion& motion) const;
    // The same into `out`, which must hold 56 + 8 per splat floats.
    void packUniforms(std::span<float> out, double time, int width, int height, const AudioMotion& motion) const;

    // Decoded once, on first use, from the text built into the program.
    [[nodiscard]] static const PearlConfiguration& pearl();
    // The built-in text itself: one line, keys in alphabetical order.
    [[nodiscard]] static QByteArray builtInText();

    [[nodiscard]] JsonValue toJson() const;
    // Keys in alphabetical order, no white space.
    [[nodiscard]] QByteArray encoded() const;
    // A missing required key or a value of the wrong type fails the whole decode.
    [[nodiscard]] static std::optional<PearlConfiguration> fromJson(const QJsonValue& json);
    [[nodiscard]] static std::optional<PearlConfiguration> decode(const QByteArray& text);
};

}  // namespace quillora
