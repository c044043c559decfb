#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

// Repairs vocabulary terms in recognised Armenian text: windows of up to three Armenian words are
// compared with the terms by a consonant-class sound key (Latin-script terms) or by their letters
// (Armenian-script terms), and close matches become the term, keeping an Armenian ending.
class VocabularyCorrection {
public:
    explicit VocabularyCorrection(const QStringList& terms);

    [[nodiscard]] QString corrected(const QString& text) const;

    // The comparison keys, one class letter or letter per element; exposed for tests.
    [[nodiscard]] static QStringList latinKey(const QString& text);
    [[nodiscard]] static QStringList armenianKey(const QString& text);

    struct Term {
        QString text;
        QStringList key;
        bool armenian = false;
    };

    [[nodiscard]] const QList<Term>& terms() const { return m_terms; }

private:
    QList<Term> m_terms;
};

}  // namespace quillora
