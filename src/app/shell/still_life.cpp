#include "app/shell/still_life.h"

namespace quillora {

namespace StillLife {

QString rawValue(Subject subject) {
    switch (subject) {
    case Subject::oyster: return QStringLiteral("StillOyster");
    case Subject::pencil: return QStringLiteral("StillPencil");
    case Subject::jar: return QStringLiteral("StillJar");
    }
    return {};
}

std::optional<Subject> subject(const QString& raw) {
    for (const auto candidate : {Subject::oyster, Subject::pencil, Subject::jar})
        if (rawValue(candidate) == raw) return candidate;
    return std::nullopt;
}

QUrl imageUrl(Subject subject) {
    return QUrl(QStringLiteral("qrc:/Quillora/App/shell/artwork/%1.png").arg(rawValue(subject)));
}

}  // namespace StillLife

void StillLifeArtwork::setSubject(const QString& subject) {
    if (m_subject == subject) return;
    m_subject = subject;
    Q_EMIT subjectChanged();
}

QUrl StillLifeArtwork::source() const {
    const auto subject = StillLife::subject(m_subject);
    return subject ? StillLife::imageUrl(*subject) : QUrl();
}

}  // namespace quillora
