#pragma once

#include "app/intents/intent_host.h"

#include <QCoroTimer>
#include <QTimer>

#include <chrono>

namespace quillora::test {

// An IntentHost whose answers the test sets and whose calls it records.
class ScriptedIntentHost : public IntentHost {
public:
    struct Press {
        std::optional<ContextChoices> choices;
        std::optional<Language> language;
        friend bool operator==(const Press&, const Press&) = default;
    };
    struct Search {
        QString text;
        int limit = 0;
        friend bool operator==(const Search&, const Search&) = default;
    };

    ScriptedIntentHost() {
        readiness.capabilities.permissions.microphone = true;
        readiness.capabilities.shortcutRegistered = true;
        readiness.model = Readiness::Model::ready();
    }

    // Answers.
    Readiness readiness;
    bool busy = false;
    bool acceptsPress = true;
    ContextChoices choices{ContextChoice::automatic(), ContextChoice::automatic()};
    QList<Context> contexts;
    QList<Language> languages{Language::english};
    std::expected<std::optional<QString>, HistoryError> latest{std::nullopt};
    // What `dictations` searches and `dictation(id:)` looks up, newest first.
    QList<DictationEntity> history;
    std::optional<HistoryError> historyError;

    // Calls.
    QList<Press> presses;
    QList<Search> searches;
    QList<bool> latestAsked;
    QList<std::pair<QString, std::optional<QUuid>>> cleanUps;
    int stops = 0;
    int cancels = 0;
    // "stop", "cancel" and "press", in the order they came.
    QStringList calls;

    void stopDictation() override {
        ++stops;
        calls.append(QStringLiteral("stop"));
    }
    void cancelDictation() override {
        ++cancels;
        calls.append(QStringLiteral("cancel"));
    }
    std::expected<std::optional<QString>, HistoryError> latestDictation(bool original) override {
        latestAsked.append(original);
        return latest;
    }
    std::expected<QList<DictationEntity>, HistoryError> dictations(const QString& search, int limit) override {
        searches.append({search, limit});
        if (historyError) return std::unexpected(*historyError);
        QList<DictationEntity> found;
        for (const DictationEntity& entity : history) {
            if (found.size() >= std::max(limit, 1)) break;
            if (search.isEmpty() || entity.text.contains(search, Qt::CaseInsensitive)) found.append(entity);
        }
        return found;
    }
    std::expected<std::optional<DictationEntity>, HistoryError> dictation(const QUuid& id) override {
        if (historyError) return std::unexpected(*historyError);
        for (const DictationEntity& entity : history) {
            if (entity.id == id) return entity;
        }
        return std::nullopt;
    }
    // Finishes on a later turn of the event loop, as the language model's work does.
    QCoro::Task<QString> cleanUp(QString text, std::optional<QUuid> context) override {
        cleanUps.append({text, context});
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(20));
        co_await timer;
        co_return text.trimmed();
    }
    QList<Context> choosableContexts() const override { return contexts; }
    QList<Language> yourLanguages() const override { return languages; }

protected:
    Readiness intentReadiness() const override { return readiness; }
    bool intentBusy() const override { return busy; }
    ContextChoices storedChoices() const override { return choices; }
    bool beginRecording(const std::optional<ContextChoices>& pressChoices,
                        const std::optional<Language>& language) override {
        presses.append({pressChoices, language});
        calls.append(QStringLiteral("press"));
        return acceptsPress;
    }
};

inline Context makeContext(Context::Group group, const QString& name) {
    Context context;
    context.id = QUuid::createUuid();
    context.group = group;
    context.name = name;
    return context;
}

}  // namespace quillora::test
