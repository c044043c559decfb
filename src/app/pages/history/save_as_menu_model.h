#pragma once

#include "app/pages/page_wiring.h"
#include "kit/history/history_entry.h"
#include "kit/history/transcript_export.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace quillora {

// What the "Save As" menu of a history entry offers: one item per export format that suits the
// entry's kind, in that order, and whether there is any text to save. Choosing an item calls
// `saveAs(quillora::HistoryEntry*, QString rawFormat)` on the controller, which it shares, never owns.
class SaveAsMenuModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::HistoryEntry* entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(QString label READ label CONSTANT)

public:
    enum Role { formatRole = Qt::UserRole + 1, titleRole };

    explicit SaveAsMenuModel(QObject* parent = nullptr);

    // False when the transcript is empty and no segment has text; segments are read only then.
    [[nodiscard]] static bool hasText(const HistoryEntry& entry);

    [[nodiscard]] QObject* controller() const { return m_controller; }
    void setController(QObject* controller);
    [[nodiscard]] HistoryEntry* entry() const { return m_entry; }
    void setEntry(HistoryEntry* entry);
    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] QString label() const;
    [[nodiscard]] const std::vector<ExportFormat>& formats() const { return m_formats; }

    // Hands the entry and the format to the controller; false when there is nothing to hand or no
    // controller takes it.
    Q_INVOKABLE bool choose(const QString& rawFormat);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void controllerChanged();
    void entryChanged();
    void enabledChanged();

private:
    void refresh();

    PageWiring m_wiring{this};
    QPointer<QObject> m_controller;
    QPointer<HistoryEntry> m_entry;
    std::vector<ExportFormat> m_formats;
    bool m_enabled = false;
};

}  // namespace quillora
