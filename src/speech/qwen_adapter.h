#pragma once

#include "kit/dictation/language.h"
#include "ml/nn/layers.h"
#include "speech/speech_error.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillora {

// A layer that carries a low-rank adapter term it adds only while switched on.
class SwitchableLoRA {
public:
    virtual ~SwitchableLoRA() = default;
    [[nodiscard]] bool adapterOn() const { return m_adapterOn; }
    void setAdapterOn(bool on) { m_adapterOn = on; }

private:
    bool m_adapterOn = false;
};

// A linear layer sharing the weights of the one it replaces, plus scale · (x·A)·B when on:
// "lora_a" [in, rank] and "lora_b" [rank, out], zero f32 until the adapter's tensors arrive.
class SwitchableLoRALinear final : public ml::Linear, public SwitchableLoRA {
public:
    SwitchableLoRALinear(const ml::Linear& layer, std::int64_t rank, float scale);
    [[nodiscard]] ml::Array forward(const ml::Array& x) const override;

private:
    float m_scale;
};

// The same over a quantized linear layer; its widths are the unpacked ones.
class SwitchableQLoRALinear final : public ml::QuantizedLinear, public SwitchableLoRA {
public:
    SwitchableQLoRALinear(const ml::QuantizedLinear& layer, std::int64_t rank, float scale);
    [[nodiscard]] ml::Array forward(const ml::Array& x) const override;

private:
    float m_scale;
};

// One adapter patched into a loaded speech model, with the layers it took out so they can go
// back unchanged. The folder holds "adapter_config.json" ({"rank", "scale", "layers"}) and
// "adapters.safetensors" (keys "<layer path>.lora_a" and ".lora_b").
struct QwenAdapter {
    Language language;
    QString directory;
    std::vector<std::shared_ptr<SwitchableLoRA>> layers;
    std::vector<std::pair<std::string, ml::ModulePtr>> originals;

    static inline const QString configurationFile = QStringLiteral("adapter_config.json");
    static inline const QString tensorsFile = QStringLiteral("adapters.safetensors");

    // Reads the folder and patches `model`; on any failure the model keeps its own layers.
    [[nodiscard]] static std::expected<QwenAdapter, SpeechError> attach(const Language& language,
                                                                        const QString& directory, ml::Module& model);
    // Puts the replaced layers back at their paths.
    void restore(ml::Module& model) const;
    // Turns every layer's adapter term on or off.
    void switchOn(bool on) const;
};

}  // namespace quillora
