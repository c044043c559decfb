#pragma once

#include "foundation/concurrency.h"
#include "speech/speech_engine.h"

#include <QStringList>

#include <optional>

namespace quillora::test {

// A speech engine without a model: it keeps the lifecycle state the callers see (loaded, the
// recorded folder, the attached adapter, pins), logs every call in order, and answers with the
// results a test scripts.
class ScriptedEngine final : public SpeechEngine {
public:
    struct Adapter {
        Language language;
        QString directory;
        friend bool operator==(const Adapter&, const Adapter&) = default;
    };

    std::optional<SpeechError> loadFailure;
    std::optional<SpeechError> warmupFailure;
    std::optional<SpeechError> attachFailure;
    std::optional<SpeechError> recognitionFailure;
    Recognition recognition{QStringLiteral("hello"), 0.5, Language::english, 1, std::nullopt};

    bool loaded = false;
    std::optional<QString> directory;
    std::optional<Adapter> adapter;
    std::optional<bool> numbersAsDigits;
    QStringList calls;

    [[nodiscard]] bool isLoaded() const override { return loaded; }
    [[nodiscard]] bool inUse() const override { return m_pins->pinned(); }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_pins->pin(); }

    QCoro::Task<std::expected<Loaded, SpeechError>> load(QString folder, std::stop_token) override {
        calls << QStringLiteral("load ") + folder;
        co_await afterQueuedCalls();
        directory = folder;
        if (loadFailure) co_return std::unexpected(*loadFailure);
        loaded = true;
        co_return Loaded{};
    }
    QCoro::Task<std::expected<void, SpeechError>> attachAdapter(Language language, QString folder,
                                                                std::stop_token) override {
        calls << QStringLiteral("attach %1 %2").arg(language.code, folder);
        co_await afterQueuedCalls();
        if (attachFailure) co_return std::unexpected(*attachFailure);
        adapter = Adapter{language, folder};
        co_return {};
    }
    void writeNumbersAsDigits(bool on) override {
        calls << QStringLiteral("numbers %1").arg(on);
        numbersAsDigits = on;
    }
    void removeAdapter() override {
        calls << QStringLiteral("remove adapter");
        adapter.reset();
    }
    bool unload() override {
        if (!loaded || m_pins->pinned()) return false;
        calls << QStringLiteral("unload");
        loaded = false;
        return true;
    }
    QCoro::Task<std::expected<void, SpeechError>> ensureLoaded(Check checking, std::stop_token) override {
        std::expected<void, SpeechError> checked;
        if (loaded) co_return {};
        if (!directory) co_return std::unexpected(SpeechError(EngineError::notLoaded));
        calls << QStringLiteral("check");
        checked = co_await checking();
        if (!checked) co_return std::unexpected(checked.error());
        calls << QStringLiteral("reload ") + *directory;
        loaded = true;
        co_return {};
    }
    void move(const QString& folder) override {
        calls << QStringLiteral("move ") + folder;
        directory = folder;
    }
    [[nodiscard]] bool recognizes(const Language& language, const QString& folder) const override {
        return adapter && adapter->language == language && adapter->directory == folder;
    }

    QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(QString file, QString, QList<Language>,
                                                                    std::stop_token) override {
        calls << QStringLiteral("transcribe ") + file;
        co_return co_await answer();
    }
    QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(QString file, QString, QList<Language>,
                                                                               OnUpdate onUpdate,
                                                                               std::stop_token) override {
        calls << QStringLiteral("transcribe with updates ") + file;
        if (onUpdate) onUpdate(recognition.text);
        co_return co_await answer();
    }
    QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                  std::stop_token) override {
        calls << QStringLiteral("parts ") + file;
        co_await afterQueuedCalls();
        if (recognitionFailure) co_return std::unexpected(*recognitionFailure);
        co_await onPart(SpeechPart{request.start, request.start + 16000, recognition.text, recognition.language});
        co_return {};
    }
    QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples, QString, QList<Language>,
                                                                 OnUpdate onUpdate, std::stop_token) override {
        calls << QStringLiteral("preview %1").arg(samples.size());
        if (onUpdate) onUpdate(recognition.text);
        co_return co_await answer();
    }
    QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token) override {
        calls << QStringLiteral("warmup");
        co_await afterQueuedCalls();
        if (!loaded) co_return std::unexpected(SpeechError(EngineError::notLoaded));
        if (warmupFailure) co_return std::unexpected(*warmupFailure);
        co_return {};
    }

private:
    QCoro::Task<std::expected<Recognition, SpeechError>> answer() {
        co_await afterQueuedCalls();
        if (recognitionFailure) co_return std::unexpected(*recognitionFailure);
        // A copy: g++ 12 moves a member named in co_return, which would empty the script.
        Recognition answered = recognition;
        co_return answered;
    }

    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

}  // namespace quillora::test
