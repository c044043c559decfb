#pragma once

#include "app/models/learner_job.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_wiring.h"
#include "context/contexts_model.h"
#include "context/learning/term_candidates.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

// What the Learning page shows: the learner's status, its runs newest first with each event's
// wording and buttons, and the terms it declines, sorted. Main thread.
class LearningViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with its models")
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasRuns READ hasRuns NOTIFY changed)
    Q_PROPERTY(QVariantList runs READ runs NOTIFY changed)
    Q_PROPERTY(QStringList declined READ declined NOTIFY changed)
    // The grants and permissions decide only the status; the page's grant rows read them too.
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY inputsChanged)
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions WRITE setPermissions NOTIFY inputsChanged)

public:
    struct Models {
        LearnerJob* learner = nullptr;
        // Names the contexts terms went to.
        ContextsModel* contexts = nullptr;
        PrivacyModel* privacy = nullptr;
        PermissionState* permissions = nullptr;
    };

    // Sets each model through its setter.
    explicit LearningViewBackend(const Models& models, QObject* parent = nullptr);

    // Opens the Dictations page at an entry: the controller's open action; nothing when unset.
    std::function<void(const QUuid& dictation)> open;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // The history store, which tells whether an event's dictation is still kept; none when unset.
    LearnerJob::History history;

    [[nodiscard]] LearnerJob* learner() const { return m_learner; }
    void setLearner(LearnerJob* learner);
    [[nodiscard]] ContextsModel* contexts() const { return m_contexts; }
    void setContexts(ContextsModel* contexts);
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] PermissionState* permissions() const { return m_permissions; }
    void setPermissions(PermissionState* permissions);

    [[nodiscard]] static QString explanation(TermSkipReason reason);
    [[nodiscard]] QString detail(const LearnerEvent& event) const;

    [[nodiscard]] QString status() const;
    [[nodiscard]] bool hasRuns() const { return !state().runs.isEmpty(); }
    // Newest first: "date" and "events", each event with its texts, labels and button states and
    // its place ("run", "event") in the stored state.
    [[nodiscard]] QVariantList runs() const;
    [[nodiscard]] QStringList declined() const;

    Q_INVOKABLE void learnAnyway(int run, int event);
    Q_INVOKABLE void showDictation(int run, int event);
    Q_INVOKABLE void allowAgain(const QString& term);
    // Reads the history again for the buttons.
    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void inputsChanged();
    void statusChanged();
    // The runs or the declined terms.
    void changed();

private:
    // The learner's state; empty without the learner.
    [[nodiscard]] const LearnerState& state() const;
    [[nodiscard]] const LearnerEvent* event(int run, int event) const;
    // The history still holds the dictation the event came from.
    [[nodiscard]] bool dictationExists(const LearnerEvent& event) const;

    PageWiring m_wiring{this};
    QPointer<LearnerJob> m_learner;
    QPointer<ContextsModel> m_contexts;
    QPointer<PrivacyModel> m_privacy;
    QPointer<PermissionState> m_permissions;
};

}  // namespace quillora
