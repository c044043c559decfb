#include "app/flow/dictation_presenter.h"

#include "app/flow/dictation_services.h"
#include "app/flow/recording_state.h"
#include "foundation/uuid_text.h"

#include <QCoreApplication>
#include <QPointer>

namespace quillora {

using Kind = DictationPresentation::Phase::Kind;

DictationPresenter::DictationPresenter(std::shared_ptr<Announcing> announcer, Indicator indicator,
                                       AudioExists audioExists, UptimeClock clock, QObject* parent)
    : QObject(parent),
      m_announcer(std::move(announcer)),
      m_indicator(std::move(indicator)),
      m_audioExists(std::move(audioExists)),
      m_clock(std::move(clock)) {}

DictationPresenter::~DictationPresenter() { cancelExpiry(); }

void DictationPresenter::change(const std::function<void(DictationPresentation&)>& mutation) {
    auto changed = m_presentation;
    mutation(changed);
    // Every change notifies; an operation that changed nothing stays silent.
    if (changed == m_presentation) return;
    m_presentation = std::move(changed);
    Q_EMIT presentationChanged();
}

void DictationPresenter::setMessage(const QString& message) {
    if (m_message == message) return;
    m_message = message;
    Q_EMIT messageChanged();
}

void DictationPresenter::setLatestText(const QString& text) {
    if (m_latestText == text) return;
    m_latestText = text;
    Q_EMIT latestTextChanged();
}

void DictationPresenter::setResultHasAudio(bool value) {
    if (m_resultHasAudio == value) return;
    m_resultHasAudio = value;
    Q_EMIT resultHasAudioChanged();
}

void DictationPresenter::cancelExpiry() {
    if (m_resultDismissal) m_resultDismissal->request_stop();
    m_resultDismissal.reset();
}

QString DictationPresenter::announcement(const DictationResult& result) {
    const QString title = QCoreApplication::translate("DictationPresenter", result.title.toUtf8().constData());
    return result.detail.isEmpty() ? title : title + QStringLiteral(". ") + result.detail;
}

void DictationPresenter::present(DictationPresentation::Phase phase, const QUuid& token, bool isNew, bool indicator,
                                 const std::optional<QString>& message) {
    cancelExpiry();
    const auto announced = phase.result();
    if (isNew) {
        change([&](DictationPresentation& p) { p.begin(token, phase); });
    } else {
        change([&](DictationPresentation& p) { p.transition(phase, token); });
    }
    const auto& shown = m_presentation.result();
    setResultHasAudio(shown && shown->entryID && m_audioExists && m_audioExists(*shown->entryID));
    if (isNew && indicator && m_indicator) m_indicator(true);
    if (message) setMessage(*message);
    if (announced && m_announcer) m_announcer->announce(announcement(*announced));
    if (shown && shown->passing()) {
        m_resultDismissal.emplace();
        expireLater(QPointer(this), token, m_clock, m_resultDismissal->get_token());
    }
}

QCoro::Task<void> DictationPresenter::expireLater(QPointer<DictationPresenter> self, QUuid token, UptimeClock clock,
                                                  std::stop_token stop) {
    const bool slept = co_await clock.sleepAsync(UptimeClock::Duration(resultExpiry), stop);
    if (!slept || stop.stop_requested() || !self) co_return;
    bool hidden = false;
    self->change([&](DictationPresentation& p) { hidden = p.expire(token); });
    if (hidden && self->m_indicator) self->m_indicator(false);
}

void DictationPresenter::dismiss() {
    cancelExpiry();
    change([](DictationPresentation& p) { p.dismiss(std::nullopt); });
    setResultHasAudio(false);
    if (m_indicator) m_indicator(false);
}

void DictationPresenter::report(const QString& message) { setMessage(message); }

void DictationPresenter::showLearned(const QStringList& terms) {
    if (m_presentation.phase().kind() != Kind::hidden || terms.isEmpty()) return;
    const QString title = terms.size() < 4 ? QStringLiteral("Learned %1").arg(terms.join(QStringLiteral(", ")))
                                           : QStringLiteral("Learned %1 terms").arg(terms.size());
    DictationResult result{DictationResult::Kind::learned, QString(), std::nullopt, title, QString()};
    present(DictationPresentation::Phase::result(std::move(result)), newUuid(), true, true);
}

void DictationPresenter::showLanguages(const RecordingState& state, const QUuid& id) {
    const QList<Language> languages = state.resolved ? state.resolved->settings.languages : QList<Language>();
    const auto language = languages.size() == 1 ? std::optional(languages.front()) : std::nullopt;
    const bool shows = state.resolved && state.resolved->everywhere.languages.size() > 1;
    change([&](DictationPresentation& p) { p.setLanguage(language, shows, id); });
}

void DictationPresenter::setLanguage(const std::optional<Language>& language, bool shown, const QUuid& id) {
    change([&](DictationPresentation& p) { p.setLanguage(language, shown, id); });
}

void DictationPresenter::beginPreview(std::uint64_t revision, const QUuid& id) {
    change([&](DictationPresentation& p) { p.beginPreview(revision, id); });
}

void DictationPresenter::updatePreview(const QString& text, std::uint64_t revision, const QUuid& id) {
    change([&](DictationPresentation& p) { p.updatePreview(text, revision, id); });
}

void DictationPresenter::updateDraft(const QString& text, const QUuid& id) {
    change([&](DictationPresentation& p) { p.updateTranscript(text, false, id); });
}

void DictationPresenter::showFinal(const QString& text, const QUuid& id) {
    change([&](DictationPresentation& p) { p.updateTranscript(text, true, id); });
    if (!text.isEmpty()) setLatestText(text);
}

void DictationPresenter::setCleaning(const QUuid& id) {
    change([&](DictationPresentation& p) { p.setCleaning(true, id); });
}

void DictationPresenter::setProject(const QString& label, const std::optional<QString>& symbol, bool tentative,
                                    const QUuid& id) {
    change([&](DictationPresentation& p) { p.setProject(label, symbol, tentative, id); });
}

void DictationPresenter::previewFailed(std::uint64_t revision, const QUuid& id) {
    change([&](DictationPresentation& p) { p.previewFailed(revision, id); });
}

}  // namespace quillora
