#pragma once

#include "foundation/concurrency.h"
#include "kit/models/model_error.h"
#include "kit/models/model_pins.h"
#include "kit/recognition/speech_recognizing.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora::test {

// A speech model the test scripts: it answers each recording (named by its file's base name, a
// history entry's id) with a plain text, or with another text when the recogniser's context holds
// a given hint. Every call is logged, and answers arrive on the event loop's next turn, as the
// real engine's do. Cancellation of the caller's task fails the call as the engine would.
class ScriptedRecognizer final : public SpeechRecognizing {
public:
    struct Call {
        QString recording;
        QString context;
        QList<Language> languages;
    };

    bool isReady = true;
    // What every recording without a script gives.
    QString fallback;
    // Fails every recognition when set.
    std::optional<SpeechFailure> failure;
    // Runs at the start of each recognition, with its number counted from 1.
    std::function<void(int)> onRecognition;
    QList<Call> calls;

    // The text of a recording recognised without the hint; `hinted` when the context holds `hint`.
    void answer(const QString& recording, const QString& plain, const QString& hint = {}, const QString& hinted = {}) {
        m_scripts.append({recording, plain, hint, hinted});
    }

    [[nodiscard]] bool ready() const override { return isReady; }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_pins->pin(); }

    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language>) override { co_return {}; }

    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                      QList<Language> languages, OnUpdate,
                                                                      std::stop_token stop) override {
        const QString recording = QFileInfo(file).completeBaseName();
        calls.append({recording, context, languages});
        if (onRecognition) onRecognition(int(calls.size()));
        co_await afterQueuedCalls();
        if (stop.stop_requested()) co_return std::unexpected(SpeechFailure(ModelError(Cancellation{})));
        if (failure) co_return std::unexpected(*failure);
        const Language language = languages.isEmpty() ? Language::english : languages.first();
        co_return Recognition{text(recording, context), 0.1, language, 1, std::nullopt};
    }

    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString, PartsRequest, OnPart,
                                                                    std::stop_token) override {
        co_return std::unexpected(SpeechFailure(SpeechFault{QStringLiteral("Not scripted.")}));
    }

    QCoro::Task<std::expected<Recognition, SpeechFailure>> preview(std::vector<float>, QString, QList<Language>,
                                                                   OnUpdate, std::stop_token) override {
        co_return std::unexpected(SpeechFailure(SpeechFault{QStringLiteral("Not scripted.")}));
    }

    // The recordings recognised, in order; `hinted` keeps only those whose context held the hint.
    [[nodiscard]] QStringList recognized(const QString& hint = {}) const {
        QStringList names;
        for (const Call& call : calls)
            if (hint.isEmpty() || call.context.contains(hint)) names << call.recording;
        return names;
    }

private:
    struct Script {
        QString recording;
        QString plain;
        QString hint;
        QString hinted;
    };

    [[nodiscard]] QString text(const QString& recording, const QString& context) const {
        for (const Script& script : m_scripts) {
            if (script.recording != recording) continue;
            if (!script.hint.isEmpty() && context.contains(script.hint)) return script.hinted;
            return script.plain;
        }
        return fallback;
    }

    QList<Script> m_scripts;
    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

}  // namespace quillora::test
