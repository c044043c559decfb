#pragma once

#include "app/flow/dictation_services.h"
#include "context/contexts/context_gathering.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "context/contexts/writing_prompt.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class DictationPresenter;
class RecordingState;

// The language model's writing-style picks, kept 600 s per window and writing library; shared by
// every dictation and never stored. Main thread.
class WritingPicks {
public:
    using Now = std::function<QDateTime()>;
    static constexpr double lifetime = 600;

    explicit WritingPicks(Now now = {});

    // Drops the picks stored 600 s ago or earlier, then answers the key's pick.
    [[nodiscard]] std::optional<Pick> pick(const QString& key);
    void store(const QString& key, const Pick& pick);
    [[nodiscard]] QDateTime now() const { return m_now(); }

    // The bundle identifier, the title, the address and a hash of the prompt's instructions.
    [[nodiscard]] static QString key(const Situation& situation, const QString& instructions);

private:
    struct Stored {
        Pick pick;
        QDateTime at;
    };
    Now m_now;
    QHash<QString, Stored> m_picks;
};

// The symbol of a context's chip: one per built-in writing style, else one per group.
[[nodiscard]] QString contextSymbol(const Context& context);

// Chooses the contexts of one dictation while the user speaks: the explicit choices at once, then
// what the window, the language model and the conversation's language decide, each application
// recomposing the settings and writing the entry. Nobody keeps it: its tasks hold it, and every one
// is tracked by the state, so cancelling the dictation cancels them.
class ContextResolution : public std::enable_shared_from_this<ContextResolution> {
public:
    ContextResolution(QUuid id, std::shared_ptr<RecordingState> recording, DictationResolver resolver,
                      DictationServices services, DictationPresenter* presenter, std::shared_ptr<WritingPicks> picks,
                      UptimeClock clock = UptimeClock());

    // Applies the choices and starts the hint gathering, which it returns.
    std::shared_ptr<ContextGathering> start();

private:
    [[nodiscard]] bool current() const;
    void apply(const Selection& selection);
    void resolved(const DictationResolution& resolution);
    void pickWriting(const Situation& situation, const Selection& selection);
    void findLanguage(const Situation& situation, const Selection& selection);
    void languageFound(const FoundLanguage& found);
    void remember(const Situation& situation, const Selection& selection);
    void compareChoices(const Situation& situation, const Selection& selection);
    [[nodiscard]] std::shared_ptr<ContextRecipe> recipe(SettingsFunction settings) const;

    static QCoro::Task<void> readWindow(std::shared_ptr<ContextResolution> self,
                                        std::shared_ptr<std::optional<DictationResolution>> result,
                                        std::shared_ptr<QPromise<void>> done, std::stop_token stop);
    static QCoro::Task<void> askModel(std::shared_ptr<ContextResolution> self, Situation situation, Selection selection,
                                      QString key, QString instructions, QString input,
                                      std::shared_ptr<WritingPrompt> prompt, std::stop_token stop);
    static QCoro::Task<void> searchLanguage(std::shared_ptr<ContextResolution> self, Situation situation,
                                            Selection selection, std::stop_token stop);

    QUuid m_id;
    std::shared_ptr<RecordingState> m_recording;
    DictationResolver m_resolver;
    DictationServices m_services;
    QPointer<DictationPresenter> m_presenter;
    std::shared_ptr<WritingPicks> m_picks;
    UptimeClock m_clock;
};

}  // namespace quillora
