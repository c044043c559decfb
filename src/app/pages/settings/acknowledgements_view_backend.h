#pragma once

#include "kit/common/notice_block.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The blocks of the notices document for the Acknowledgements sheet, read once when the sheet is
// made. A missing or unreadable document gives no blocks.
class AcknowledgementsViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The document; the application's own by default.
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY blocksChanged)
    // One map per block: kind ("heading", "subheading", "paragraph", "package", "text"), text,
    // version, license, and link (empty unless the package's source is a web address).
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)

public:
    static inline const QString document = QStringLiteral(":/THIRD_PARTY_NOTICES.md");

    explicit AcknowledgementsViewBackend(QObject* parent = nullptr);

    [[nodiscard]] QString source() const { return m_source; }
    void setSource(const QString& source);
    [[nodiscard]] QVariantList blocks() const { return m_blocks; }

    [[nodiscard]] static QList<NoticeBlock> read(const QString& path);
    Q_INVOKABLE static bool open(const QString& link);

Q_SIGNALS:
    void blocksChanged();

private:
    QString m_source;
    QVariantList m_blocks;
};

}  // namespace quillora
