#pragma once

#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_presentation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class Announcing;
class RecordingState;

// The one owner of the capsule's presentation, the status sentence and the last transcript. Every
// operation names its dictation, so a late call of an earlier one changes nothing. Sent pastes and
// learned terms go away after 1.5 s; every result is spoken to assistive technologies. Main thread.
class DictationPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString latestText READ latestText WRITE setLatestText NOTIFY latestTextChanged)
    Q_PROPERTY(bool resultHasAudio READ resultHasAudio NOTIFY resultHasAudioChanged)

public:
    using Indicator = std::function<void(bool)>;
    using AudioExists = std::function<bool(const QUuid&)>;

    static constexpr double resultExpiry = 1.5;
    static constexpr const char* initialMessage = "Set up Quillora to start dictating.";

    DictationPresenter(std::shared_ptr<Announcing> announcer, Indicator indicator, AudioExists audioExists,
                       UptimeClock clock = UptimeClock(), QObject* parent = nullptr);
    ~DictationPresenter() override;

    [[nodiscard]] const DictationPresentation& presentation() const { return m_presentation; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const QString& latestText() const { return m_latestText; }
    void setLatestText(const QString& text);
    [[nodiscard]] bool resultHasAudio() const { return m_resultHasAudio; }

    void present(DictationPresentation::Phase phase, const QUuid& token, bool isNew, bool indicator,
                 const std::optional<QString>& message = std::nullopt);
    void dismiss();
    void report(const QString& message);
    void showLearned(const QStringList& terms);
    void showLanguages(const RecordingState& state, const QUuid& id);
    void setLanguage(const std::optional<Language>& language, bool shown, const QUuid& id);
    void beginPreview(std::uint64_t revision, const QUuid& id);
    void updatePreview(const QString& text, std::uint64_t revision, const QUuid& id);
    void updateDraft(const QString& text, const QUuid& id);
    void showFinal(const QString& text, const QUuid& id);
    void setCleaning(const QUuid& id);
    // The two direct changes: the context chip and a failed preview decode, each under the id check.
    void setProject(const QString& label, const std::optional<QString>& symbol, bool tentative, const QUuid& id);
    void previewFailed(std::uint64_t revision, const QUuid& id);

    // The sentence a result phase is announced with.
    [[nodiscard]] static QString announcement(const DictationResult& result);

Q_SIGNALS:
    void presentationChanged();
    void messageChanged();
    void latestTextChanged();
    void resultHasAudioChanged();

private:
    void change(const std::function<void(DictationPresentation&)>& mutation);
    void setMessage(const QString& message);
    void setResultHasAudio(bool value);
    void cancelExpiry();
    static QCoro::Task<void> expireLater(QPointer<DictationPresenter> self, QUuid token, UptimeClock clock,
                                         std::stop_token stop);

    DictationPresentation m_presentation;
    QString m_message = QString::fromUtf8(initialMessage);
    QString m_latestText;
    bool m_resultHasAudio = false;
    std::optional<std::stop_source> m_resultDismissal;
    std::shared_ptr<Announcing> m_announcer;
    Indicator m_indicator;
    AudioExists m_audioExists;
    UptimeClock m_clock;
};

}  // namespace quillora
