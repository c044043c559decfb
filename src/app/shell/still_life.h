#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// The decorative pictures beside the texts of the empty history page, the learning page and setup.
namespace StillLife {

enum class Subject { oyster, pencil, jar };

// Also the name of the picture in the application's resources.
[[nodiscard]] QString rawValue(Subject subject);
// No subject for any other raw value.
[[nodiscard]] std::optional<Subject> subject(const QString& raw);
[[nodiscard]] QUrl imageUrl(Subject subject);

}  // namespace StillLife

// The picture of a subject by its raw value, for the `StillLife` view; no source for an unknown one.
class StillLifeArtwork : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY subjectChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QString subject() const { return m_subject; }
    void setSubject(const QString& subject);
    [[nodiscard]] QUrl source() const;

Q_SIGNALS:
    void subjectChanged();

private:
    QString m_subject;
};

}  // namespace quillora
