#pragma once

#include "speech/qwen_engine.h"

namespace quillora {

// The speech engine as the recogniser, the speech-model setup and the model duties reach it: the
// operations of QwenEngine, with the same meaning and threads. QwenSpeechEngine serves it with
// the real engine; tests script it.
class SpeechEngine {
public:
    using OnUpdate = QwenEngine::OnUpdate;
    using OnPart = QwenEngine::OnPart;
    using Check = QwenEngine::Check;
    using Loaded = QwenEngine::Loaded;

    virtual ~SpeechEngine() = default;

    [[nodiscard]] virtual bool isLoaded() const = 0;
    [[nodiscard]] virtual bool inUse() const = 0;
    [[nodiscard]] virtual std::shared_ptr<ModelPin> pin() = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<Loaded, SpeechError>> load(QString directory,
                                                                               std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SpeechError>> attachAdapter(Language language,
                                                                                      QString directory,
                                                                                      std::stop_token stop = {}) = 0;
    virtual void writeNumbersAsDigits(bool on) = 0;
    virtual void removeAdapter() = 0;
    virtual bool unload() = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SpeechError>> ensureLoaded(Check checking,
                                                                                     std::stop_token stop = {}) = 0;
    virtual void move(const QString& directory) = 0;
    [[nodiscard]] virtual bool recognizes(const Language& language, const QString& directory) const = 0;

    [[nodiscard]] virtual QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(
        QString file, QString context, QList<Language> languages, std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(
        QString file, QString context, QList<Language> languages, OnUpdate onUpdate, std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file,
                                                                                        PartsRequest request,
                                                                                        OnPart onPart,
                                                                                        std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<Recognition, SpeechError>> preview(
        std::vector<float> samples, QString context, QList<Language> languages, OnUpdate onUpdate,
        std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token stop = {}) = 0;
};

}  // namespace quillora
