#pragma once

#include "kit/recognition/speech_transcribing.h"
#include "speech/speech_engine.h"
#include "speech/speech_model_missing.h"

#include <functional>
#include <memory>

namespace quillora {

class ModelFiles;

// The failure of a speech seam for an engine error or a missing own-model adapter.
[[nodiscard]] SpeechFailure speechFailure(const SpeechError& error);
[[nodiscard]] SpeechFailure speechFailure(const SpeechModelMissing& missing);

// The speech engine as the application sees it: recognition passes straight through, and a
// dictation in an own-model language gets that language's adapter attached first. Copies share
// the one engine.
class SpeechRecognizer {
public:
    // The adapter files of a language, or nothing.
    using AdapterFiles = std::function<ModelFiles*(const Language&)>;

    explicit SpeechRecognizer(std::shared_ptr<SpeechEngine> main) : m_main(std::move(main)) {}

    [[nodiscard]] SpeechEngine& main() const { return *m_main; }
    [[nodiscard]] const std::shared_ptr<SpeechEngine>& mainShared() const { return m_main; }

    // Attaches the adapter when `languages` is an own-model language alone; an adapter already
    // attached from the files' folder is kept without confirming the files again. Other lists
    // leave any attached adapter in place (the engine keeps it off for them). Main thread.
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechFailure>> attachAdapter(QList<Language> languages,
                                                                                AdapterFiles files) const;
    // Never waits for the engine; safe from any thread.
    [[nodiscard]] std::shared_ptr<ModelPin> pin() const { return m_main->pin(); }

    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(QString file, QString context,
                                                                                  QList<Language> languages,
                                                                                  std::stop_token stop = {}) const {
        return m_main->transcribe(std::move(file), std::move(context), std::move(languages), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(
        QString file, QString context, QList<Language> languages, SpeechEngine::OnUpdate onUpdate,
        std::stop_token stop = {}) const {
        return m_main->transcribeWithUpdates(std::move(file), std::move(context), std::move(languages),
                                             std::move(onUpdate), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file, PartsRequest request,
                                                                                SpeechEngine::OnPart onPart,
                                                                                std::stop_token stop = {}) const {
        return m_main->transcribeParts(std::move(file), std::move(request), std::move(onPart), std::move(stop));
    }
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples,
                                                                               QString context,
                                                                               QList<Language> languages,
                                                                               SpeechEngine::OnUpdate onUpdate,
                                                                               std::stop_token stop = {}) const {
        return m_main->preview(std::move(samples), std::move(context), std::move(languages), std::move(onUpdate),
                               std::move(stop));
    }

private:
    std::shared_ptr<SpeechEngine> m_main;
};

}  // namespace quillora
