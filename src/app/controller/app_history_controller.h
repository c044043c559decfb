#pragma once

#include "app/pages/history/history_controller.h"

#include <functional>

namespace quillora {

class AppController;

// The history pages' side of the application controller: it answers from the controller's models
// and hands every action to the controller's history, import and export actions. It reports the
// controller's busy and retry states only when they change. Main thread.
class AppHistoryController final : public HistoryController {
    Q_OBJECT

public:
    // `serving` tells whether the controller still serves; once it does not (it is being torn
    // down), changes of its collaborators are no longer followed.
    AppHistoryController(AppController& app, std::function<bool()> serving, QObject* parent = nullptr);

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
    void updateBusy();
    void updateRetryAllowed();

    AppController& m_app;
    std::function<bool()> m_serving;
    // The values last reported, to signal only their changes.
    bool m_busy = false;
    bool m_retryAllowed = false;
};

}  // namespace quillora
