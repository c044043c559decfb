#pragma once

#include "kit/history/history_entry.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace quillora {

class HistoryModel;

// The rows of a history page over `HistoryModel.entries`, each with its day's label for the
// list's sections. A refresh that keeps rows becomes removes, inserts and changes, never a reset,
// so paging keeps the scroll position; an entry's own change redraws its row alone.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A history page makes its list.")

public:
    enum Role {
        entryRole = Qt::UserRole + 1,  // HistoryEntry*
        idRole,                        // the upper-case id text
        dayRole,                       // the section label
        timeRole,                      // the row's time of day
        revisionRole,                  // rises with every change of the entry, for bindings to follow
        recordingRole,                 // whether the row is a recording
        nameRole,                      // a recording's title
        subtitleRole,                  // a recording's second line
        textRole,                      // a dictation's text or placeholder
        placeholderRole,               // whether `text` is the placeholder
        spokenRole,                    // what accessibility reads of the text
        lengthRole,                    // a recording's length, "1:15"
        appRole,                       // a dictation's application, empty when none
        languageRole,                  // the language's name, empty when none
        projectRole,                   // the project, empty when none
        statusRole,                    // the status's raw value
    };

    explicit HistoryListModel(QObject* parent = nullptr);

    void setModel(HistoryModel* model);
    [[nodiscard]] HistoryModel* model() const { return m_model; }
    // What "today" is for the day labels; the current date unless a test pins it.
    void setToday(std::function<QDate()> today);

    [[nodiscard]] const std::vector<HistoryEntryPtr>& rows() const { return m_rows; }
    [[nodiscard]] int rowOf(const QUuid& id) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Takes the model's entries as they are now.
    void sync();

private:
    void track(const HistoryEntryPtr& entry);
    void untrack(const HistoryEntryPtr& entry);
    void entryChanged(HistoryEntry* entry);
    [[nodiscard]] QString dayLabelOf(const HistoryEntry& entry) const;

    QPointer<HistoryModel> m_model;
    QMetaObject::Connection m_entriesConnection;
    std::vector<HistoryEntryPtr> m_rows;
    std::vector<QString> m_days;
    QHash<const HistoryEntry*, int> m_revisions;
    std::function<QDate()> m_today;
    mutable QHash<QDate, QString> m_labels;  // for the current `today`
};

}  // namespace quillora
