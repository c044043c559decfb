#pragma once

#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/term.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace quillora {

class Defaults;
class PrivacyModel;

// The app-wide settings ("All Apps") as the settings pages edit them: the vocabulary as typed and
// as terms, the cleanup strategy and the cleanup instructions. Read once at creation; every change
// is written back at once, so the next dictation's snapshot sees it. Main thread.
class EverywhereSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString vocabulary READ vocabulary WRITE setVocabulary NOTIFY vocabularyChanged)
    Q_PROPERTY(QList<quillora::Term> terms READ terms WRITE setTerms NOTIFY termsChanged)
    Q_PROPERTY(quillora::CleanupStrategy cleanup READ cleanup WRITE setCleanup NOTIFY cleanupChanged)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY instructionsChanged)
public:
    EverywhereSettings(Defaults& defaults, PrivacyModel& privacy, QObject* parent = nullptr);

    [[nodiscard]] const QString& vocabulary() const { return m_vocabulary; }
    // Stores the text (keeping the learned data of unchanged terms) and reads the terms back, also
    // when the text is unchanged.
    void setVocabulary(const QString& vocabulary);

    [[nodiscard]] const QList<Term>& terms() const { return m_terms; }
    // Only the model's copy of what is stored: writes nothing.
    void setTerms(const QList<Term>& terms);
    // Replaces the app-wide terms in the store and in both properties.
    void replace(const QList<Term>& terms);

    [[nodiscard]] CleanupStrategy cleanup() const { return m_cleanup; }
    // Choosing the local model without its grant grants it, which tells the privacy model's
    // callback; every other change tells `languageModelUseChanged`.
    void setCleanup(CleanupStrategy cleanup);

    [[nodiscard]] const QString& instructions() const { return m_instructions; }
    // Stored as given, even empty: dictations then use the default instructions.
    void setInstructions(const QString& instructions);

    // Called after a change of the cleanup strategy that did not turn the language-model grant on.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void vocabularyChanged();
    void termsChanged();
    void cleanupChanged();
    void instructionsChanged();

private:
    Defaults& m_defaults;
    PrivacyModel& m_privacy;
    QString m_vocabulary;
    QList<Term> m_terms;
    CleanupStrategy m_cleanup;
    QString m_instructions;
};

}  // namespace quillora
