#include "pearl/pearl_configuration.h"

#include "pearl/audio_motion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace quillora {

namespace {

// One line, keys in alphabetical order.
constexpr char builtIn[] =
    R"json({"alphaHigh":0.55,"alphaLow":0.1,"audio":{"analysis":"responsive","breath":0,"frequency":1,"gain":1.5839932,"impulses":0.15,"loudness":2,"speech":{"attackDB":5.077188,"enabled":true,"idleMotion":0.02,"pitch":0.99944496,"settling":0.12940045,"timbre":0.5551718,"vowelStrength":0.90656465,"vowels":false}},"background":{"b":0.96,"g":0.952,"r":0.945},"blur":6.779182,"glass":{"backdrop":0,"density":8,"depth":0.507286,"massCount":4,"radius":0.76,"reflection":0,"refraction":0.17627154,"softness":0.20642374,"view":2},"halo":0.6,"jitter":0.1,"jitterX":0.3,"jitterY":0.26,"radius":0.3,"radiusSpeed":0.22,"renderScale":0.5,"splats":[{"color":{"b":0.96794873,"g":0.4289734,"r":0.7896579},"phase":0,"sigma":0.35864958,"speed":3},{"color":{"b":0.95,"g":0.8,"r":0.3},"phase":1.9,"sigma":0.32,"speed":1.9421932},{"color":{"b":0.95,"g":0.35,"r":0.45},"phase":3.8,"sigma":0.24,"speed":1.7498416},{"color":{"b":0.98,"g":0.93,"r":0.65},"phase":5.7,"sigma":0.3,"speed":2.6711879}],"variation":0.14,"warp":0.35,"warpScale":1.2,"warpX":0.25,"warpY":-0.21})json";

bool present(const QJsonValue& value) { return !value.isUndefined() && !value.isNull(); }

// Required float fields, read in one pass; false when any is missing or not a number.
bool readFloats(const QJsonObject& object, std::initializer_list<std::pair<const char*, float*>> fields) {
    for (const auto& [key, field] : fields) {
        const auto value = object.value(QLatin1String(key));
        if (!value.isDouble()) return false;
        *field = float(value.toDouble());
    }
    return true;
}

std::optional<int> readInt(const QJsonObject& object, const char* key) {
    const auto value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

JsonValue f32(float value) { return JsonValue::float32(value); }

}  // namespace

JsonValue RGB::toJson() const {
    auto json = JsonValue::object();
    json.insert("r", f32(r));
    json.insert("g", f32(g));
    json.insert("b", f32(b));
    return json;
}

std::optional<RGB> RGB::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    RGB rgb;
    if (!readFloats(json.toObject(), {{"r", &rgb.r}, {"g", &rgb.g}, {"b", &rgb.b}})) return std::nullopt;
    return rgb;
}

JsonValue GlassSettings::toJson() const {
    auto json = JsonValue::object();
    json.insert("radius", f32(radius));
    json.insert("refraction", f32(refraction));
    json.insert("reflection", f32(reflection));
    json.insert("depth", f32(depth));
    json.insert("density", f32(density));
    json.insert("softness", f32(softness));
    json.insert("massCount", massCount);
    json.insert("view", int(view));
    json.insert("backdrop", backdrop);
    return json;
}

std::optional<GlassSettings> GlassSettings::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    GlassSettings glass;
    if (!readFloats(object, {{"radius", &glass.radius},
                             {"refraction", &glass.refraction},
                             {"reflection", &glass.reflection},
                             {"depth", &glass.depth},
                             {"density", &glass.density},
                             {"softness", &glass.softness}}))
        return std::nullopt;
    const auto massCount = readInt(object, "massCount");
    const auto view = readInt(object, "view");
    const auto backdrop = readInt(object, "backdrop");
    if (!massCount || !view || !backdrop || *view < 0 || *view > 2) return std::nullopt;
    glass.massCount = *massCount;
    glass.view = GlassView(*view);
    glass.backdrop = *backdrop;
    return glass;
}

JsonValue Splat::toJson() const {
    auto json = JsonValue::object();
    json.insert("color", color.toJson());
    json.insert("sigma", f32(sigma));
    json.insert("speed", f32(speed));
    json.insert("phase", f32(phase));
    return json;
}

std::optional<Splat> Splat::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    Splat splat;
    const auto color = RGB::fromJson(object.value("color"));
    if (!color) return std::nullopt;
    splat.color = *color;
    if (!readFloats(object, {{"sigma", &splat.sigma}, {"speed", &splat.speed}, {"phase", &splat.phase}}))
        return std::nullopt;
    return splat;
}

bool AudioResponse::valid() const {
    return (!speech || speech->valid()) && std::isfinite(loudness) && std::isfinite(frequency) &&
           std::isfinite(impulses) && std::isfinite(breath) && std::isfinite(gain);
}

JsonValue AudioResponse::toJson() const {
    auto json = JsonValue::object();
    json.insert("loudness", f32(loudness));
    json.insert("frequency", f32(frequency));
    json.insert("impulses", f32(impulses));
    json.insert("breath", f32(breath));
    json.insert("gain", f32(gain));
    if (analysis) json.insert("analysis", SpectralModes::toJson(*analysis));
    if (speech) json.insert("speech", speech->toJson());
    return json;
}

std::optional<AudioResponse> AudioResponse::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    AudioResponse response;
    if (!readFloats(object, {{"loudness", &response.loudness},
                             {"frequency", &response.frequency},
                             {"impulses", &response.impulses},
                             {"breath", &response.breath},
                             {"gain", &response.gain}}))
        return std::nullopt;
    if (const auto analysis = object.value("analysis"); present(analysis)) {
        response.analysis = SpectralModes::fromJson(analysis);
        if (!response.analysis) return std::nullopt;
    }
    if (const auto speech = object.value("speech"); present(speech)) {
        response.speech = SpeechSettings::fromJson(speech);
        if (!response.speech) return std::nullopt;
    }
    return response;
}

bool PearlConfiguration::valid() const {
    return splats.size() == 4 && glass && (!audio || audio->valid()) &&
           (renderScale == 1.0f || renderScale == 0.5f || renderScale == 0.25f) && blur >= 0 && blur <= 60;
}

JsonValue PearlConfiguration::toJson() const {
    auto json = JsonValue::object();
    if (glass) json.insert("glass", glass->toJson());
    if (audio) json.insert("audio", audio->toJson());
    auto list = JsonValue::array();
    for (const auto& splat : splats) list.append(splat.toJson());
    json.insert("splats", std::move(list));
    const std::pair<const char*, float> numbers[] = {
        {"radius", radius}, {"variation", variation}, {"radiusSpeed", radiusSpeed},
        {"jitter", jitter}, {"jitterX", jitterX},     {"jitterY", jitterY},
        {"warp", warp},     {"warpScale", warpScale}, {"warpX", warpX},
        {"warpY", warpY},   {"alphaLow", alphaLow},   {"alphaHigh", alphaHigh},
        {"halo", halo}};
    for (const auto& [key, value] : numbers) json.insert(QString::fromLatin1(key), f32(value));
    json.insert("background", background.toJson());
    json.insert("renderScale", f32(renderScale));
    json.insert("blur", f32(blur));
    return json;
}

QByteArray PearlConfiguration::encoded() const {
    return writeJson(toJson(), {.keyOrder = JsonWriteOptions::KeyOrder::sorted});
}

std::optional<PearlConfiguration> PearlConfiguration::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    PearlConfiguration configuration;
    if (const auto glass = object.value("glass"); present(glass)) {
        configuration.glass = GlassSettings::fromJson(glass);
        if (!configuration.glass) return std::nullopt;
    }
    if (const auto audio = object.value("audio"); present(audio)) {
        configuration.audio = AudioResponse::fromJson(audio);
        if (!configuration.audio) return std::nullopt;
    }
    const auto splats = object.value("splats");
    if (!splats.isArray()) return std::nullopt;
    for (const auto& item : splats.toArray()) {
        auto splat = Splat::fromJson(item);
        if (!splat) return std::nullopt;
        configuration.splats.push_back(*splat);
    }
    if (!readFloats(object, {{"radius", &configuration.radius},
                             {"variation", &configuration.variation},
                             {"radiusSpeed", &configuration.radiusSpeed},
                             {"jitter", &configuration.jitter},
                             {"jitterX", &configuration.jitterX},
                             {"jitterY", &configuration.jitterY},
                             {"warp", &configuration.warp},
                             {"warpScale", &configuration.warpScale},
                             {"warpX", &configuration.warpX},
                             {"warpY", &configuration.warpY},
                             {"alphaLow", &configuration.alphaLow},
                             {"alphaHigh", &configuration.alphaHigh},
                             {"halo", &configuration.halo},
                             {"renderScale", &configuration.renderScale},
                             {"blur", &configuration.blur}}))
        return std::nullopt;
    const auto background = RGB::fromJson(object.value("background"));
    if (!background) return std::nullopt;
    configuration.background = *background;
    return configuration;
}

std::optional<PearlConfiguration> PearlConfiguration::decode(const QByteArray& text) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return fromJson(document.object());
}

QByteArray PearlConfiguration::builtInText() { return QByteArray::fromRawData(builtIn, sizeof builtIn - 1); }

const PearlConfiguration& PearlConfiguration::pearl() {
    // A function-local static is initialised once, thread-safely; the text is fixed and always decodes.
    static const PearlConfiguration configuration = decode(builtInText()).value_or(PearlConfiguration{});
    return configuration;
}

std::vector<float> PearlConfiguration::uniforms(double time, int width, int height, const AudioMotion& motion) const {
    std::vector<float> out(56 + 8 * splats.size(), 0.0f);
    packUniforms(out, time, width, height, motion);
    return out;
}

void PearlConfiguration::packUniforms(std::span<float> out, double time, int width, int height,
                                      const AudioMotion& motion) const {
    std::fill(out.begin(), out.end(), 0.0f);
    out[0] = float(width);
    out[1] = float(height);
    out[2] = float(time + motion.timeOffset);
    out[3] = float(time);
    out[4] = radius;
    out[5] = variation;
    out[6] = radiusSpeed;
    out[7] = jitter;
    out[8] = jitterX;
    out[9] = jitterY;
    out[12] = warp;
    out[13] = warpScale;
    out[14] = warpX;
    out[15] = warpY;
    out[16] = alphaLow;
    out[17] = alphaHigh;
    out[18] = halo;
    out[20] = background.r;
    out[21] = background.g;
    out[22] = background.b;
    std::size_t at = 24;
    for (const auto& splat : splats) {
        out[at + 0] = splat.color.r;
        out[at + 1] = splat.color.g;
        out[at + 2] = splat.color.b;
        out[at + 3] = splat.sigma;
        out[at + 4] = splat.speed;
        out[at + 5] = splat.phase;
        at += 8;
    }
    if (glass) {
        out[at + 0] = glass->radius;
        out[at + 1] = glass->refraction;
        out[at + 2] = glass->reflection;
        out[at + 3] = glass->depth;
        out[at + 4] = glass->density;
        out[at + 5] = glass->softness;
        out[at + 6] = float(glass->massCount);
        out[at + 7] = float(int(glass->view));
        out[at + 8] = float(glass->backdrop);
    }
    at += 12;
    const auto motionBlock = motion.uniforms(response());
    std::copy(motionBlock.begin(), motionBlock.end(), out.begin() + std::ptrdiff_t(at));
}

}  // namespace quillora
