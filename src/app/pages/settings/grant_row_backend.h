#pragma once

#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_wiring.h"
#include "kit/dictation/capabilities.h"
#include "kit/models/model_files.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

// One consent switch: its texts, the note on a missing prerequisite, "Open Setup" while
// Accessibility is missing, and the offer to delete the language model's files when that model
// is turned off. Main thread.
class GrantRowBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The grant's stored raw value, such as "detectFromWindow".
    Q_PROPERTY(QString grant READ grantName WRITE setGrantName NOTIFY changed)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY changed)
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions WRITE setPermissions NOTIFY changed)
    Q_PROPERTY(quillora::ModelFiles* files MEMBER m_files NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
    Q_PROPERTY(bool offeringDelete READ offeringDelete WRITE setOfferingDelete NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool value READ value NOTIFY changed)
    Q_PROPERTY(bool showsOpenSetup READ showsOpenSetup NOTIFY changed)
    Q_PROPERTY(QString detailsHelp READ detailsHelp NOTIFY changed)
    Q_PROPERTY(QString detailsLabel READ detailsLabel NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
    // Every grant in row order.
    Q_PROPERTY(QStringList grantOrder READ grantNames CONSTANT)

public:
    explicit GrantRowBackend(QObject* parent = nullptr) : QObject(parent) {}

    // The grants in the order of the rows.
    [[nodiscard]] static QStringList grantNames();
    // The row's detail: the summary, or expanded the detail and what turning it off loses, after
    // a note naming a missing prerequisite other than the row's own switch.
    [[nodiscard]] static QString detail(Grant grant, const Capabilities& capabilities, bool expanded);

    [[nodiscard]] QString grantName() const { return rawValue(m_grant); }
    void setGrantName(const QString& name);
    [[nodiscard]] Grant grant() const { return m_grant; }
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] PermissionState* permissions() const { return m_permissions; }
    void setPermissions(PermissionState* permissions);
    [[nodiscard]] bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    [[nodiscard]] bool offeringDelete() const { return m_offeringDelete; }
    void setOfferingDelete(bool offering);

    [[nodiscard]] Capabilities capabilities() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString detail() const { return detail(m_grant, capabilities(), m_expanded); }
    [[nodiscard]] bool value() const { return m_privacy && m_privacy->grants().value(m_grant); }
    [[nodiscard]] bool showsOpenSetup() const;
    [[nodiscard]] QString detailsHelp() const;
    [[nodiscard]] QString detailsLabel() const;
    [[nodiscard]] QString deleteMessage() const;

    // The switch's setter.
    Q_INVOKABLE void set(bool allowed);
    Q_INVOKABLE void deleteFiles();
    Q_INVOKABLE void openSetup();

    // Opens the Setup page; the controller's.
    std::function<void()> showSetup;

Q_SIGNALS:
    void changed();
    void setupRequested();

private:
    PageWiring m_wiring{this};
    Grant m_grant = Grant::detectFromWindow;
    QPointer<PrivacyModel> m_privacy;
    QPointer<PermissionState> m_permissions;
    QPointer<ModelFiles> m_files;
    bool m_expanded = false;
    bool m_offeringDelete = false;
};

}  // namespace quillora
