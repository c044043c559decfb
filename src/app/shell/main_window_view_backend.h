#pragma once

#include "app/models/main_navigation.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/dictation/readiness.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>

namespace quillora {

// What the main window's content shows and does: the sidebar's sections and the readiness row
// that stands for Setup, the page of the current section, and the drop of audio and video files.
// The pages come from the table it is given; a section without one shows a placeholder. Main thread.
class MainWindowViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the main window")
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(QVariantList items READ items CONSTANT)
    Q_PROPERTY(QVariantList selectionItems READ selectionItems CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY readinessChanged)
    Q_PROPERTY(QString readinessTitle READ readinessTitle NOTIFY readinessChanged)
    Q_PROPERTY(QString readinessDetail READ readinessDetail NOTIFY readinessChanged)
    Q_PROPERTY(QUrl pageSource READ pageSource NOTIFY pageChanged)
    Q_PROPERTY(QVariantMap pageProperties READ pageProperties NOTIFY pageChanged)
    Q_PROPERTY(bool dropping READ dropping WRITE setDropping NOTIFY droppingChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    struct Services {
        std::function<void()> showSetup;
        std::function<void()> refreshPermissions;
        std::function<void(const QList<QUrl>&)> importFiles;
    };
    struct Pages {
        std::map<MainSection, QUrl> sources;
        // Given to every page.
        QVariantMap properties;
        // Given to one section's page over those, for instance its controller.
        std::map<MainSection, QVariantMap> sectionProperties;
    };
    static inline const QUrl placeholder{QStringLiteral("qrc:/Quillora/App/shell/PagePlaceholder.qml")};

    MainWindowViewBackend(MainNavigation& navigation, Services services, Pages pages = {}, QObject* parent = nullptr);

    [[nodiscard]] QString section() const { return m_navigation.sectionName(); }
    // The sidebar rows other than the readiness row: four sections, then Settings below it.
    [[nodiscard]] QVariantList items() const;
    // The six sections, each with its title, for type-to-select.
    [[nodiscard]] QVariantList selectionItems() const;

    [[nodiscard]] bool ready() const { return m_readiness.isReady(); }
    [[nodiscard]] QString readinessTitle() const;
    [[nodiscard]] QString readinessDetail() const;
    // `shortcut` is the binding's display name.
    void setReadiness(const Readiness& readiness, const QString& shortcut, DictationTriggerMode mode);

    [[nodiscard]] QUrl pageSource() const;
    [[nodiscard]] QVariantMap pageProperties() const;
    void setPages(Pages pages);

    [[nodiscard]] bool dropping() const { return m_dropping; }
    void setDropping(bool dropping);

    // A sentence shown above the page until the user dismisses it; empty shows none.
    [[nodiscard]] QString notice() const { return m_notice; }
    void setNotice(const QString& notice);
    Q_INVOKABLE void dismissNotice() { setNotice(QString()); }

    void go(MainSection section);
    // By the section's name; an unknown one does nothing.
    Q_INVOKABLE void go(const QString& section);
    Q_INVOKABLE void showSetup();
    // Imports the dropped audio and video files in one call; gives whether any was taken.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls);

Q_SIGNALS:
    void sectionChanged();
    void readinessChanged();
    void pageChanged();
    void droppingChanged();
    void noticeChanged();

private:
    MainNavigation& m_navigation;
    Services m_services;
    Pages m_pages;
    Readiness m_readiness;
    QString m_shortcut;
    DictationTriggerMode m_mode = DictationTriggerMode::hold;
    bool m_dropping = false;
    QString m_notice;
};

}  // namespace quillora
