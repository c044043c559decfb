#pragma once

#include "app/pages/history/history_controller.h"

#include <functional>

namespace quillora {

class EverywhereSettings;
class ExportActions;
class HistoryCommands;
class MediaImport;
class TranscriptionQueue;
class WorkState;

// The history pages' side of the application controller: it answers from the controller's models
// and hands every action to the controller's history, import and export actions. Its busy and
// retry states are the work state's. Main thread.
class AppHistoryController final : public HistoryController {
    Q_OBJECT

public:
    struct Parts {
        HistoryModel* history = nullptr;
        HistoryModel* recordings = nullptr;
        MainNavigation* navigation = nullptr;
        Defaults* defaults = nullptr;
        LanguageSettings* languages = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        ContextsModel* contexts = nullptr;
        EverywhereSettings* everywhere = nullptr;
        // Busy and retry allowed; once its owner is torn down, busy and no retry.
        WorkState* work = nullptr;
        HistoryCommands* commands = nullptr;
        MediaImport* imports = nullptr;
        ExportActions* exports = nullptr;
        TranscriptionQueue* transcriptions = nullptr;
        // Retries a saved dictation, as the dictation actions do.
        std::function<void(const HistoryEntryPtr&, const std::optional<Language>&, const std::optional<Context>&)>
            retry;
    };

    // Every pointer must be set and outlive the controller; `retry` must be set.
    explicit AppHistoryController(Parts parts, QObject* parent = nullptr);

    [[nodiscard]] HistoryModel* historyModel() const override;
    [[nodiscard]] HistoryModel* recordings() const override;
    [[nodiscard]] MainNavigation* navigation() const override;
    [[nodiscard]] Defaults* defaults() const override;
    [[nodiscard]] LanguageSettings* languages() const override;
    [[nodiscard]] ShortcutSettings* shortcuts() const override;
    [[nodiscard]] ContextsModel* contexts() const override;
    [[nodiscard]] bool busy() const override;
    [[nodiscard]] bool retryAllowed() const override;
    [[nodiscard]] int importing() const override;
    [[nodiscard]] std::optional<QString> importError() const override;
    void setImportError(const std::optional<QString>& error) override;
    [[nodiscard]] QList<Term> learnedTerms(const QUuid& entry) const override;

    void play(const HistoryEntryPtr& entry) override;
    void deleteEntry(const HistoryEntryPtr& entry) override;
    void showRecording(const HistoryEntryPtr& entry) override;
    void showOriginal(bool original, const HistoryEntryPtr& entry) override;
    void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
               const std::optional<Context>& writing) override;
    void transcribeAgain(const HistoryEntryPtr& entry, const std::optional<Language>& language) override;
    void cancelTranscription(const QUuid& entry) override;
    void chooseFilesToImport() override;
    void unlearn(const Term& term) override;
    bool saveAs(quillora::HistoryEntry* entry, const QString& rawFormat) override;

private:
    void follow();

    Parts m_parts;
};

}  // namespace quillora
