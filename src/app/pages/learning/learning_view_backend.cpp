#include "app/pages/learning/learning_view_backend.h"

#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_texts.h"
#include "kit/history/history_store.h"

#include <QVariantMap>

#include <algorithm>

namespace quillora {

LearningViewBackend::LearningViewBackend(const Models& models, QObject* parent) : QObject(parent) {
    setLearner(models.learner);
    setContexts(models.contexts);
    setPrivacy(models.privacy);
    setPermissions(models.permissions);
}

// Its state feeds the whole page; whether it runs or waits only the status.
void LearningViewBackend::setLearner(LearnerJob* learner) {
    if (!m_wiring.rewire(m_learner, learner)) return;
    m_wiring.watch(&m_learner, learner, &LearningViewBackend::changed, &LearnerJob::stateChanged);
    m_wiring.watch(&m_learner, learner, &LearningViewBackend::statusChanged, &LearnerJob::stateChanged,
                   &LearnerJob::runningChanged, &LearnerJob::waitingChanged);
    Q_EMIT changed();
    Q_EMIT statusChanged();
}

// The contexts name where learned terms went, in the runs.
void LearningViewBackend::setContexts(ContextsModel* contexts) {
    if (!m_wiring.rewire(m_contexts, contexts)) return;
    m_wiring.watch(&m_contexts, contexts, &LearningViewBackend::changed, &ContextsModel::storeChanged);
    Q_EMIT changed();
}

void LearningViewBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &LearningViewBackend::statusChanged, &PrivacyModel::grantsChanged);
    Q_EMIT inputsChanged();
    Q_EMIT statusChanged();
}

void LearningViewBackend::setPermissions(PermissionState* permissions) {
    if (!m_wiring.rewire(m_permissions, permissions)) return;
    m_wiring.watch(&m_permissions, permissions, &LearningViewBackend::statusChanged, &PermissionState::changed);
    Q_EMIT inputsChanged();
    Q_EMIT statusChanged();
}

const LearnerState& LearningViewBackend::state() const {
    static const LearnerState none;
    return m_learner ? m_learner->state() : none;
}

QString LearningViewBackend::explanation(TermSkipReason reason) {
    switch (reason) {
    case TermSkipReason::onlyPunctuation: return QStringLiteral("Punctuation or capitalization only");
    case TermSkipReason::rewrite: return QStringLiteral("Sentence rewrite");
    case TermSkipReason::addedOrRemoved: return QStringLiteral("Added or removed words");
    case TermSkipReason::tooLong: return QStringLiteral("Phrase edit");
    case TermSkipReason::tooShort: return QStringLiteral("Single character");
    case TermSkipReason::mixedScripts: return QStringLiteral("Mixed alphabets");
    case TermSkipReason::ordinaryWords: return QStringLiteral("Common word");
    }
    return {};
}

QString LearningViewBackend::detail(const LearnerEvent& event) const {
    switch (event.kind) {
    case LearnerEvent::Kind::learned: {
        QString destination = QStringLiteral("All Apps");
        if (event.context && m_contexts)
            if (const auto context = m_contexts->store()[*event.context]) destination = context->name;
        QString text = QStringLiteral("Added to ") + destination;
        if (event.heard) text += QStringLiteral(" · from “") + *event.heard + QStringLiteral("”");
        return text;
    }
    case LearnerEvent::Kind::heldBack: return QStringLiteral("Not added automatically (could affect other dictations)");
    case LearnerEvent::Kind::skipped: return event.reason ? explanation(*event.reason) : QString();
    }
    return {};
}

QString LearningViewBackend::status() const {
    Capabilities capabilities;
    if (m_permissions) capabilities.permissions = m_permissions->permissions();
    if (m_privacy) capabilities.grants = m_privacy->grants();
    if (!capabilities.availability(Requirements::learning).isAvailable()) return QStringLiteral("Off.");
    if (m_learner && m_learner->running()) return QStringLiteral("Checking your recent corrections…");
    QString prefix;
    const auto& runs = state().runs;
    if (!runs.isEmpty())
        prefix = QStringLiteral("Last updated ") + PageTexts::relativeNamed(runs.last().time(), now()) +
                 QStringLiteral(". ");
    return prefix + (m_learner && m_learner->waiting()
                         ? QStringLiteral("Will check your recent corrections after a pause in dictation.")
                         : QStringLiteral("Learns names and terms when you correct pasted text."));
}

bool LearningViewBackend::dictationExists(const LearnerEvent& event) const {
    if (!event.dictation || !history) return false;
    HistoryStore* store = history();
    if (!store) return false;
    const auto entry = store->entry(*event.dictation);
    return entry && *entry;
}

QVariantList LearningViewBackend::runs() const {
    QVariantList list;
    const auto& runs = state().runs;
    for (int r = int(runs.size()) - 1; r >= 0; --r) {
        const LearnerRun& run = runs.at(r);
        QVariantList events;
        for (int e = 0; e < run.events.size(); ++e) {
            const LearnerEvent& event = run.events.at(e);
            const QString term = event.text.isEmpty() ? QStringLiteral("Edit") : event.text;
            const bool exists = dictationExists(event);
            QString symbol;
            switch (event.kind) {
            case LearnerEvent::Kind::learned: symbol = QStringLiteral("text.badge.plus"); break;
            case LearnerEvent::Kind::heldBack: symbol = QStringLiteral("hand.raised"); break;
            case LearnerEvent::Kind::skipped: symbol = QStringLiteral("minus.circle"); break;
            }
            events << QVariantMap{
                {QStringLiteral("run"), r},
                {QStringLiteral("event"), e},
                {QStringLiteral("kind"), LearnerEvent::rawValue(event.kind)},
                {QStringLiteral("symbol"), symbol},
                {QStringLiteral("term"), term},
                {QStringLiteral("detail"), detail(event)},
                {QStringLiteral("showsLearnAnyway"), event.kind == LearnerEvent::Kind::heldBack},
                {QStringLiteral("learnAnywayEnabled"), event.kind == LearnerEvent::Kind::heldBack && exists},
                {QStringLiteral("learnAnywayLabel"), QStringLiteral("Learn ") + term + QStringLiteral(" anyway")},
                {QStringLiteral("showsShowDictation"), event.dictation.has_value()},
                {QStringLiteral("showDictationEnabled"), exists},
                {QStringLiteral("showDictationLabel"),
                 QStringLiteral("Show the dictation ") + term + QStringLiteral(" came from")}};
        }
        list << QVariantMap{{QStringLiteral("date"), PageTexts::mediumDateShortTime(run.time())},
                            {QStringLiteral("events"), events}};
    }
    return list;
}

QStringList LearningViewBackend::declined() const {
    const auto& stored = state().declined;
    QStringList terms(stored.cbegin(), stored.cend());
    std::sort(terms.begin(), terms.end());
    return terms;
}

const LearnerEvent* LearningViewBackend::event(int run, int event) const {
    const auto& runs = state().runs;
    if (run < 0 || run >= runs.size() || event < 0 || event >= runs.at(run).events.size()) return nullptr;
    return &runs.at(run).events.at(event);
}

void LearningViewBackend::learnAnyway(int run, int index) {
    const LearnerEvent* found = event(run, index);
    if (!m_learner || !found || !dictationExists(*found)) return;
    const LearnerEvent copy = *found;
    m_learner->learnAnyway(copy);
}

void LearningViewBackend::showDictation(int run, int index) {
    const LearnerEvent* found = event(run, index);
    if (!found || !found->dictation || !dictationExists(*found) || !open) return;
    open(*found->dictation);
}

void LearningViewBackend::allowAgain(const QString& term) {
    if (m_learner) m_learner->allowAgain(term);
}

}  // namespace quillora
