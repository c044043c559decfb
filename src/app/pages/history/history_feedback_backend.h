#pragma once

#include "app/models/history_model.h"
#include "app/pages/history/history_controller.h"
#include "app/pages/page_wiring.h"
#include "context/contexts_model.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The feedback, learned-term and settings lines of a dictation's detail, and the items of its
// "Change Writing Style" menu. The learned terms are read again whenever the contexts or the
// app-wide vocabulary change, the writing styles whenever the contexts do.
class HistoryFeedbackBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::HistoryController* controller READ controller WRITE setController NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY inputsChanged)
    // The entry's history model, for whether retrying is possible.
    Q_PROPERTY(quillora::HistoryModel* model READ model WRITE setModel NOTIFY inputsChanged)
    // The writing styles of the menu.
    Q_PROPERTY(quillora::ContextsModel* contexts READ contexts WRITE setContexts NOTIFY inputsChanged)
    Q_PROPERTY(QStringList feedbackLines READ feedbackLines NOTIFY changed)
    Q_PROPERTY(QVariantList learnedTerms READ learnedTermsValue NOTIFY changed)
    Q_PROPERTY(QString settingsSummary READ settingsSummary NOTIFY changed)
    Q_PROPERTY(QVariantList writingItems READ writingItems NOTIFY changed)

public:
    explicit HistoryFeedbackBackend(QObject* parent = nullptr);

    // The line of one record: "Writing style changed: A → B", "Edited after pasting: “…”", ….
    [[nodiscard]] static QString line(const Feedback& record, const QLocale& locale = QLocale());

    [[nodiscard]] HistoryController* controller() const { return m_controller; }
    void setController(HistoryController* controller);
    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    [[nodiscard]] HistoryModel* model() const { return m_model; }
    void setModel(HistoryModel* model);
    [[nodiscard]] ContextsModel* contexts() const { return m_contexts; }
    void setContexts(ContextsModel* contexts);

    [[nodiscard]] QStringList feedbackLines() const;
    [[nodiscard]] QList<Term> learnedTerms() const;
    // {text, label, undoLabel} per learned term.
    [[nodiscard]] QVariantList learnedTermsValue() const;
    [[nodiscard]] QString settingsSummary() const;
    // {name, symbol, enabled} per writing style, in store order.
    [[nodiscard]] QVariantList writingItems() const;

    Q_INVOKABLE void undo(int index);
    Q_INVOKABLE void chooseWriting(int index);

Q_SIGNALS:
    void inputsChanged();
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<HistoryController> m_controller;
    QPointer<HistoryEntry> m_entry;
    QPointer<HistoryModel> m_model;
    QPointer<ContextsModel> m_contexts;
};

}  // namespace quillora
