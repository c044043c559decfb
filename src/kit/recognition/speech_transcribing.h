#pragma once

#include "kit/dictation/language.h"
#include "kit/models/model_error.h"
#include "kit/recognition/engine_error.h"
#include "kit/recognition/parts_request.h"
#include "kit/recognition/recognition.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <stop_token>
#include <variant>

namespace quillora {

// A failure of the speech side that callers need not tell apart: an adapter missing or not
// fitting, an unreadable file. It keeps the sentence the user reads.
struct SpeechFault {
    QString description;
    friend bool operator==(const SpeechFault&, const SpeechFault&) = default;
};

// Why recognition through the speech seams failed. Engine refusals and model-file failures keep
// their type: callers tell "busy" and cancellation apart.
using SpeechFailure = std::variant<EngineError, ModelError, SpeechFault>;

// The sentence the user reads. `supportAddress` is the support e-mail address setting.
[[nodiscard]] QString errorDescription(const SpeechFailure& failure, const QString& supportAddress);
[[nodiscard]] bool isCancellation(const SpeechFailure& failure);

// How the transcription pipeline reaches speech recognition. Called and awaited on the main
// thread; callbacks run there too.
class SpeechTranscribing {
public:
    using OnUpdate = std::function<void(const QString&)>;
    using OnPart = std::function<QCoro::Task<void>(SpeechPart)>;

    virtual ~SpeechTranscribing() = default;

    // Makes the model, and any adapter the languages need, ready.
    virtual QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) = 0;
    // `onUpdate` receives the text recognised so far.
    virtual QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                              QList<Language> languages,
                                                                              OnUpdate onUpdate,
                                                                              std::stop_token stop = {}) = 0;
    virtual QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString file, PartsRequest request,
                                                                            OnPart onPart,
                                                                            std::stop_token stop = {}) = 0;
};

}  // namespace quillora
