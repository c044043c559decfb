#include "speech/qwen_adapter.h"

#include "ml/ops.h"
#include "ml/safetensors.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace quillora {
namespace {

using ml::Array;
using ml::Dtype;

struct Configuration {
    std::int64_t rank = 0;
    float scale = 0;
    std::vector<std::string> layers;
};

SpeechFileError fileError(const QString& file, const QString& reason) {
    return {QStringLiteral("%1: %2").arg(file, reason)};
}

// Exactly the keys "rank", "scale" and "layers", each of its own JSON type; other keys are ignored.
std::expected<Configuration, SpeechError> readConfiguration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(fileError(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) return std::unexpected(fileError(path, parseError.errorString()));
    if (!document.isObject()) return std::unexpected(fileError(path, QStringLiteral("not a JSON object")));
    const QJsonObject object = document.object();
    const auto missing = [&](const char* key, const char* type) {
        return fileError(path, QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(type)));
    };

    Configuration configuration;
    const QJsonValue rank = object.value(QLatin1String("rank"));
    const double rankValue = rank.toDouble();
    // JSON numbers arrive as doubles: an integer is one without a fraction in the 64-bit range.
    if (!rank.isDouble() || std::trunc(rankValue) != rankValue || rankValue < -9.2233720368547758e18 ||
        rankValue >= 9.2233720368547758e18)
        return std::unexpected(missing("rank", "an integer"));
    configuration.rank = std::int64_t(rankValue);
    const QJsonValue scale = object.value(QLatin1String("scale"));
    if (!scale.isDouble()) return std::unexpected(missing("scale", "a number"));
    configuration.scale = float(scale.toDouble());
    const QJsonValue layers = object.value(QLatin1String("layers"));
    if (!layers.isArray()) return std::unexpected(missing("layers", "an array of strings"));
    for (const QJsonValue& layer : layers.toArray()) {
        if (!layer.isString()) return std::unexpected(missing("layers", "an array of strings"));
        configuration.layers.push_back(layer.toString().toStdString());
    }
    return configuration;
}

// x·A·B·scale in A's type, added in y's type.
Array withAdapterTerm(const Array& y, const Array& x, const ml::Module& layer, float scale) {
    const Array& a = *layer.parameter("lora_a");
    const Array& b = *layer.parameter("lora_b");
    const Array input = x.dtype() == a.dtype() ? x : x.astype(a.dtype());
    Array term = ml::multiply(ml::matmul(ml::matmul(input, a), b), scale);
    if (term.dtype() != y.dtype()) term = term.astype(y.dtype());
    return ml::add(y, term);
}

void addLoRAParameters(ml::Module& layer, std::int64_t in, std::int64_t out, std::int64_t rank) {
    layer.setParameter("lora_a", Array::zeros({in, rank}, Dtype::f32));
    layer.setParameter("lora_b", Array::zeros({rank, out}, Dtype::f32));
}

// The part of a tensor key before its last ".".
std::string layerOf(const std::string& key) {
    const auto dot = key.rfind('.');
    return dot == std::string::npos ? key : key.substr(0, dot);
}

}  // namespace

QString QwenAdapterError::errorDescription() const {
    return QStringLiteral("The language model files aren’t compatible with the speech model (%1).").arg(path);
}

SwitchableLoRALinear::SwitchableLoRALinear(const ml::Linear& layer, std::int64_t rank, float scale)
    : ml::Linear(layer.weight(), layer.bias()), m_scale(scale) {
    addLoRAParameters(*this, layer.inputWidth(), layer.outputWidth(), rank);
}

ml::Array SwitchableLoRALinear::forward(const ml::Array& x) const {
    Array y = ml::Linear::forward(x);
    return adapterOn() ? withAdapterTerm(y, x, *this, m_scale) : y;
}

SwitchableQLoRALinear::SwitchableQLoRALinear(const ml::QuantizedLinear& layer, std::int64_t rank, float scale)
    : ml::QuantizedLinear(layer.quantized(), layer.bias()), m_scale(scale) {
    addLoRAParameters(*this, layer.inputWidth(), layer.outputWidth(), rank);
}

ml::Array SwitchableQLoRALinear::forward(const ml::Array& x) const {
    Array y = ml::QuantizedLinear::forward(x);
    return adapterOn() ? withAdapterTerm(y, x, *this, m_scale) : y;
}

std::expected<QwenAdapter, SpeechError> QwenAdapter::attach(const Language& language, const QString& directory,
                                                            ml::Module& model) {
    const QDir folder(directory);
    auto configuration = readConfiguration(folder.filePath(configurationFile));
    if (!configuration) return std::unexpected(configuration.error());
    if (configuration->rank < 1)
        return std::unexpected(
            fileError(folder.filePath(configurationFile), QStringLiteral("\"rank\" must be positive")));

    std::map<std::string, ml::ModulePtr> leaves;
    for (auto& [path, module] : model.leafModules()) leaves.emplace(path, module);

    // Every listed layer is found and measured before anything is allocated or read.
    struct Target {
        std::string path;
        ml::ModulePtr original;
        std::int64_t in = 0;
        std::int64_t out = 0;
    };
    std::vector<Target> targets;
    for (const std::string& path : configuration->layers) {
        const auto found = leaves.find(path);
        const auto noLayer = QwenAdapterError{QwenAdapterError::Case::noLayer, QString::fromStdString(path)};
        if (found == leaves.end()) return std::unexpected(noLayer);
        const auto linear = std::dynamic_pointer_cast<ml::Linear>(found->second);
        if (!linear) return std::unexpected(noLayer);
        targets.push_back({path, found->second, linear->inputWidth(), linear->outputWidth()});
    }
    // A rank above a layer's widths adds nothing a smaller one could not, and would size the
    // matrices from the file alone.
    for (const Target& target : targets)
        if (configuration->rank > std::min(target.in, target.out))
            return std::unexpected(fileError(
                folder.filePath(configurationFile),
                QStringLiteral("\"rank\" is larger than the widths of %1").arg(QString::fromStdString(target.path))));

    auto tensors = ml::loadSafetensors(folder.filePath(tensorsFile).toStdString());
    if (!tensors)
        return std::unexpected(
            fileError(folder.filePath(tensorsFile), QString::fromStdString(ml::describe(tensors.error()))));

    // A tensor of the wrong shape would break the products at the first decode, and a missing one
    // would leave the adapter silently doing nothing, so both are refused here.
    std::map<std::string, ml::Shape> expectedShapes;
    for (const Target& target : targets) {
        expectedShapes[target.path + ".lora_a"] = {target.in, configuration->rank};
        expectedShapes[target.path + ".lora_b"] = {configuration->rank, target.out};
    }
    for (const auto& [key, shape] : expectedShapes) {
        const auto found = tensors->tensors.find(key);
        if (found == tensors->tensors.end())
            return std::unexpected(fileError(folder.filePath(tensorsFile),
                                             QStringLiteral("no tensor \"%1\"").arg(QString::fromStdString(key))));
        if (found->second.shape() != shape || !ml::isFloating(found->second.dtype()))
            return std::unexpected(
                QwenAdapterError{QwenAdapterError::Case::wrongShape, QString::fromStdString(layerOf(key))});
    }
    std::map<std::string, ml::Shape> shapes;
    for (auto& [path, array] : model.parameters()) shapes.emplace(path, array.shape());
    for (const auto& [key, array] : tensors->tensors) {
        if (expectedShapes.contains(key)) continue;
        const auto existing = shapes.find(key);
        if (existing != shapes.end() && (array.shape() != existing->second || !ml::isFloating(array.dtype())))
            return std::unexpected(
                QwenAdapterError{QwenAdapterError::Case::wrongShape, QString::fromStdString(layerOf(key))});
    }

    QwenAdapter adapter{language, directory, {}, {}};
    std::vector<std::pair<std::string, ml::ModulePtr>> replacements;
    for (const Target& target : targets) {
        ml::ModulePtr switchable;
        // A quantized layer is a linear one too, so it is asked for first.
        if (auto quantized = std::dynamic_pointer_cast<ml::QuantizedLinear>(target.original)) {
            auto layer = std::make_shared<SwitchableQLoRALinear>(*quantized, configuration->rank, configuration->scale);
            adapter.layers.push_back(layer);
            switchable = layer;
        } else {
            auto layer = std::make_shared<SwitchableLoRALinear>(*std::dynamic_pointer_cast<ml::Linear>(target.original),
                                                                configuration->rank, configuration->scale);
            adapter.layers.push_back(layer);
            switchable = layer;
        }
        adapter.originals.emplace_back(target.path, target.original);
        replacements.emplace_back(target.path, switchable);
    }

    for (const auto& [path, layer] : replacements) (void)model.replaceModule(path, layer);
    if (auto updated = model.update(ml::ParameterTree::fromFlat(tensors->tensors)); !updated) {
        adapter.restore(model);
        return std::unexpected(
            fileError(folder.filePath(tensorsFile), QString::fromStdString(ml::describe(updated.error()))));
    }
    model.evalParameters();
    return adapter;
}

void QwenAdapter::restore(ml::Module& model) const {
    for (const auto& [path, layer] : originals) (void)model.replaceModule(path, layer);
}

void QwenAdapter::switchOn(bool on) const {
    for (const auto& layer : layers) layer->setAdapterOn(on);
}

}  // namespace quillora
