#include "app/pages/history/history_feedback_backend.h"

#include <QCoreApplication>

namespace quillora {

HistoryFeedbackBackend::HistoryFeedbackBackend(QObject* parent) : QObject(parent) {}

void HistoryFeedbackBackend::setController(HistoryController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    m_wiring.watch(&m_controller, controller, &HistoryFeedbackBackend::changed,
                   &HistoryController::learnedTermsChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void HistoryFeedbackBackend::setEntry(HistoryEntry* entry) {
    if (!m_wiring.rewire(m_entry, entry)) return;
    m_wiring.watch(&m_entry, entry, &HistoryFeedbackBackend::changed, &HistoryEntry::changed);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

// Nothing shown reads the model; only choosing a writing style asks it.
void HistoryFeedbackBackend::setModel(HistoryModel* model) {
    if (!m_wiring.rewire(m_model, model)) return;
    Q_EMIT inputsChanged();
}

void HistoryFeedbackBackend::setContexts(ContextsModel* contexts) {
    if (!m_wiring.rewire(m_contexts, contexts)) return;
    m_wiring.watch(&m_contexts, contexts, &HistoryFeedbackBackend::changed, &ContextsModel::storeChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

QString HistoryFeedbackBackend::line(const Feedback& record, const QLocale& locale) {
    const QString arrow = QStringLiteral(" \u2192 ");
    switch (record.signal) {
    case Feedback::Signal::contextsChanged:
        return tr("Writing style changed") + QStringLiteral(": ") + record.did + arrow + record.wanted;
    case Feedback::Signal::chosenByHand:
        return tr("Chosen manually") + QStringLiteral(": ") + record.did + arrow + record.wanted;
    case Feedback::Signal::retriedInLanguage: {
        // A text that names no language this version knows is shown as its stored code.
        const auto pair = record.languages().value_or(std::pair(record.did, record.wanted));
        return tr("Retried in another language") + QStringLiteral(": ") +
               Language::fromStored(pair.first).name(locale) + arrow + Language::fromStored(pair.second).name(locale);
    }
    case Feedback::Signal::usedOriginal: return tr("Original kept over cleanup");
    case Feedback::Signal::edited: return tr("Edited after pasting: “") + record.wanted + QStringLiteral("\u201D");
    }
    return {};
}

QStringList HistoryFeedbackBackend::feedbackLines() const {
    QStringList lines;
    if (!m_entry) return lines;
    for (const Feedback& record : m_entry->feedbackRecords()) lines << line(record);
    return lines;
}

QList<Term> HistoryFeedbackBackend::learnedTerms() const {
    if (!m_entry || !m_controller) return {};
    return m_controller->learnedTerms(m_entry->id());
}

QVariantList HistoryFeedbackBackend::learnedTermsValue() const {
    QVariantList terms;
    for (const Term& term : learnedTerms())
        terms << QVariantMap{{QStringLiteral("text"), term.text},
                             {QStringLiteral("label"), tr("Learned: ") + term.text},
                             {QStringLiteral("undoLabel"), tr("Undo learning ") + term.text}};
    return terms;
}

QString HistoryFeedbackBackend::settingsSummary() const {
    return m_entry ? m_entry->settingsSummary().value_or(QString()) : QString();
}

QVariantList HistoryFeedbackBackend::writingItems() const {
    QVariantList items;
    if (!m_contexts) return items;
    const auto used = m_entry ? m_entry->writing() : std::nullopt;
    for (const Context& context : m_contexts->store().group(Context::Group::writing))
        items << QVariantMap{{QStringLiteral("name"), context.name},
                             {QStringLiteral("symbol"), context.symbol()},
                             {QStringLiteral("enabled"), !(used && *used == context.name)}};
    return items;
}

void HistoryFeedbackBackend::undo(int index) {
    const QList<Term> terms = learnedTerms();
    if (index < 0 || index >= terms.size() || !m_controller) return;
    m_controller->unlearn(terms[index]);
}

void HistoryFeedbackBackend::chooseWriting(int index) {
    if (!m_entry || !m_controller || !m_contexts || !m_controller->historyActions(m_model, *m_entry).canRetry) return;
    const QList<Context> writing = m_contexts->store().group(Context::Group::writing);
    if (index < 0 || index >= writing.size()) return;
    const auto used = m_entry->writing();
    if (used && *used == writing[index].name) return;
    m_controller->retry(m_entry->shared_from_this(), std::nullopt, writing[index]);
}

}  // namespace quillora
