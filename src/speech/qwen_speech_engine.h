#pragma once

#include "speech/speech_engine.h"

#include <memory>

namespace quillora {

// The real speech engine behind the engine seam.
class QwenSpeechEngine final : public SpeechEngine {
public:
    explicit QwenSpeechEngine(GPULease& lease, QwenEngine::Options options = {});

    [[nodiscard]] bool isLoaded() const override { return m_engine.isLoaded(); }
    [[nodiscard]] bool inUse() const override { return m_engine.inUse(); }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_engine.pin(); }
    [[nodiscard]] QCoro::Task<std::expected<Loaded, SpeechError>> load(QString directory,
                                                                       std::stop_token stop) override {
        return m_engine.load(std::move(directory), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> attachAdapter(Language language, QString directory,
                                                                              std::stop_token stop) override {
        return m_engine.attachAdapter(std::move(language), std::move(directory), std::move(stop));
    }
    void writeNumbersAsDigits(bool on) override { m_engine.writeNumbersAsDigits(on); }
    void removeAdapter() override { m_engine.removeAdapter(); }
    bool unload() override { return m_engine.unload(); }
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> ensureLoaded(Check checking,
                                                                             std::stop_token stop) override {
        return m_engine.ensureLoaded(std::move(checking), std::move(stop));
    }
    void move(const QString& directory) override { m_engine.move(directory); }
    [[nodiscard]] bool recognizes(const Language& language, const QString& directory) const override {
        return m_engine.recognizes(language, directory);
    }
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(QString file, QString context,
                                                                                  QList<Language> languages,
                                                                                  std::stop_token stop) override {
        return m_engine.transcribe(std::move(file), std::move(context), std::move(languages), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(
        QString file, QString context, QList<Language> languages, OnUpdate onUpdate, std::stop_token stop) override {
        return m_engine.transcribeWithUpdates(std::move(file), std::move(context), std::move(languages),
                                              std::move(onUpdate), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file, PartsRequest request,
                                                                                OnPart onPart,
                                                                                std::stop_token stop) override {
        return m_engine.transcribeParts(std::move(file), std::move(request), std::move(onPart), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples,
                                                                               QString context,
                                                                               QList<Language> languages,
                                                                               OnUpdate onUpdate,
                                                                               std::stop_token stop) override {
        return m_engine.preview(std::move(samples), std::move(context), std::move(languages), std::move(onUpdate),
                                std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token stop) override {
        return m_engine.warmup(std::move(stop));
    }

private:
    QwenEngine m_engine;
};

}  // namespace quillora
