#pragma once

#include "kit/dictation/language.h"
#include "kit/models/model_pins.h"
#include "kit/recognition/parts_request.h"
#include "kit/recognition/recognition.h"
#include "speech/speech_error.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace quillora {

// The speech engine as the recogniser, the speech-model setup and the model duties reach it.
// QwenEngine is the real one (its header says what each operation does and on which thread);
// tests script it.
class SpeechEngine {
public:
    using OnUpdate = std::function<void(const QString&)>;
    using OnPart = std::function<QCoro::Task<void>(SpeechPart)>;
    using Check = std::function<QCoro::Task<std::expected<void, SpeechError>>()>;

    // What a load did. When the recorded adapter could not be patched into the new model, the
    // model is loaded without it (every other language still works) and the adapter's failure is
    // given here; the adapter is then no longer recorded.
    struct Loaded {
        double seconds = 0;
        std::optional<SpeechError> adapterError;
    };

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
    [[nodiscard]] virtual QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples,
                                                                                       QString context,
                                                                                       QList<Language> languages,
                                                                                       OnUpdate onUpdate,
                                                                                       std::stop_token stop = {}) = 0;
    [[nodiscard]] virtual QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token stop = {}) = 0;

    // Recognition work on the recording under way, so that its transcribe is left only the tail:
    // `beginHearing` starts a recording in these languages (dropping any earlier one), `hear`
    // hands it captured 16 kHz samples as its file will hold them, `hint` the prompt's context
    // once known. A transcribe of a file that begins with exactly the heard samples uses the work;
    // any other file decodes as if nothing had been heard. Main thread.
    virtual void beginHearing(QList<Language> languages) { (void)languages; }
    virtual void hear(std::span<const float> samples) { (void)samples; }
    virtual void hint(QString context) { (void)context; }
    virtual void endHearing() {}
};

}  // namespace quillora
