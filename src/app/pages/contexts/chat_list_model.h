#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The chats the Contexts sidebar lists, after its search.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the contexts page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    struct Row {
        QString id;
        QString name;
        QString detail;
        bool isNew = false;
        bool detected = false;
        QString symbol;

        friend bool operator==(const Row&, const Row&) = default;
    };
    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, IsNewRole, DetectedRole, SymbolRole };

    explicit ChatListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }
    // The row of a chat id; -1 when it isn't listed.
    Q_INVOKABLE [[nodiscard]] int indexOf(const QString& id) const;

    // Rows whose values changed are updated in place; a different list is reset.
    void setRows(QList<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

}  // namespace quillora
