#pragma once

#include "app/models/learner_job.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "context/learning/term_candidates.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

class ContextsModel;

// What the Learning page shows: the learner's status, its runs newest first with each event's
// wording and buttons, and the terms it declines, sorted. Main thread.
class LearningViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with its models")
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool hasRuns READ hasRuns NOTIFY changed)
    Q_PROPERTY(QVariantList runs READ runs NOTIFY changed)
    Q_PROPERTY(QStringList declined READ declined NOTIFY changed)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy CONSTANT)
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions CONSTANT)

public:
    LearningViewBackend(LearnerJob& learner, ContextsModel& contexts, PrivacyModel& privacy,
                        PermissionState& permissions, LearnerJob::History history, QObject* parent = nullptr);

    // Opens the Dictations page at an entry: the controller's open action; nothing when unset.
    std::function<void(const QUuid& dictation)> open;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    [[nodiscard]] static QString explanation(TermSkipReason reason);
    [[nodiscard]] QString detail(const LearnerEvent& event) const;

    [[nodiscard]] QString status() const;
    [[nodiscard]] bool hasRuns() const { return !m_learner.state().runs.isEmpty(); }
    // Newest first: "date" and "events", each event with its texts, labels and button states and
    // its place ("run", "event") in the stored state.
    [[nodiscard]] QVariantList runs() const;
    [[nodiscard]] QStringList declined() const;
    [[nodiscard]] PrivacyModel* privacy() const { return &m_privacy; }
    [[nodiscard]] PermissionState* permissions() const { return &m_permissions; }

    Q_INVOKABLE void learnAnyway(int run, int event);
    Q_INVOKABLE void showDictation(int run, int event);
    Q_INVOKABLE void allowAgain(const QString& term);
    // Reads the history again for the buttons.
    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] const LearnerEvent* event(int run, int event) const;
    // The history still holds the dictation the event came from.
    [[nodiscard]] bool dictationExists(const LearnerEvent& event) const;

    LearnerJob& m_learner;
    ContextsModel& m_contexts;
    PrivacyModel& m_privacy;
    PermissionState& m_permissions;
    LearnerJob::History m_history;
};

}  // namespace quillora
