#pragma once

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/contexts/chat_list_model.h"
#include "app/pages/contexts/context_check.h"
#include "app/pages/contexts/context_detail_backend.h"
#include "app/pages/page_wiring.h"
#include "context/contexts/context.h"
#include "context/contexts_model.h"
#include "desktop/accessibility/accessibility_application.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "kit/dictation/capabilities.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace quillora {

// Everything the Contexts page shows and does: the sidebar's rows, badges, chat search and
// type-to-select items, the All Apps page, and the editor of the selected context, made anew for
// each selection. The selection itself belongs to the window's navigation and is bound to
// `selected` ("" for All Apps). Main thread.
class ContextsViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with its models")
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(quillora::ContextDetailBackend* detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QString readError READ readError NOTIFY rowsChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QVariantList writingRows READ writingRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList projectRows READ projectRows NOTIFY rowsChanged)
    Q_PROPERTY(quillora::ChatListModel* chats READ chats CONSTANT)
    Q_PROPERTY(bool hasChats READ hasChats NOTIFY rowsChanged)
    Q_PROPERTY(bool showsChatSearch READ showsChatSearch NOTIFY rowsChanged)
    Q_PROPERTY(QString chatSearch READ chatSearch WRITE setChatSearch NOTIFY chatSearchChanged)
    Q_PROPERTY(QVariantList keyboardItems READ keyboardItems NOTIFY rowsChanged)
    Q_PROPERTY(QString vocabulary READ vocabulary NOTIFY vocabularyChanged)
    Q_PROPERTY(QString vocabularyCount READ vocabularyCount NOTIFY vocabularyChanged)
    Q_PROPERTY(QString allAppsTermCount READ allAppsTermCount NOTIFY vocabularyChanged)
    Q_PROPERTY(QVariantList learnedRows READ learnedRows NOTIFY vocabularyChanged)
    Q_PROPERTY(QString focusRequest READ focusRequest NOTIFY focusRequested)
    // Models it reads that the All Apps page hands to its shared rows.
    Q_PROPERTY(quillora::EverywhereSettings* everywhereSettings READ everywhereSettings WRITE setEverywhereSettings
                   NOTIFY inputsChanged)
    Q_PROPERTY(quillora::LanguageSettings* languageSettings READ languageSettings WRITE setLanguageSettings NOTIFY
                   inputsChanged)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY inputsChanged)
    Q_PROPERTY(quillora::PermissionState* permissions READ permissions WRITE setPermissions NOTIFY inputsChanged)

public:
    static inline const QString projectsNote = QStringLiteral(
        "A project for each client, course, case, or codebase: its terms apply when you dictate into a window "
        "that’s about it. Quillora adds one when an app shows the same project twice, while it remembers where you "
        "dictate.");
    static inline const QString chatsNote = QStringLiteral(
        "Quillora adds a chat when you dictate into one whose window names it, while it remembers where you dictate.");
    static constexpr int chatSearchFrom = 7;
    static constexpr qint64 recentSeconds = 600;

    struct Models {
        ContextsModel* contexts = nullptr;
        EverywhereSettings* everywhere = nullptr;
        LanguageSettings* languages = nullptr;
        PrivacyModel* privacy = nullptr;
        PermissionState* permissions = nullptr;
        // Where the check reads the stored contexts.
        Defaults* defaults = nullptr;
    };

    // Sets each model through its setter.
    explicit ContextsViewBackend(const Models& models, QObject* parent = nullptr);
    ~ContextsViewBackend() override;

    // Handed in by the application; all optional.
    // The application that was active before this one (the permissions model's).
    std::function<std::optional<AccessibilityApplication>()> previousApp;
    // The wall clock.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Asks for a folder in the desktop's open panel, which hands the chosen one on, later or never.
    std::function<void(std::function<void(QString)>)> chooseFolder;
    ContextCheck::Readers checkReaders = ContextCheck::Readers::system();
    // The localized name of an installed application, none when it isn't installed.
    std::function<std::optional<QString>(const QString& bundleID)> installedName;
    // The names of the Linux applications that stand for a bundle identifier, none when none does.
    std::function<QStringList(const QString& bundleID)> coveredNames;

    [[nodiscard]] ContextsModel* contexts() const { return m_contexts; }
    void setContexts(ContextsModel* contexts);
    [[nodiscard]] Defaults* defaults() const { return m_defaults; }
    void setDefaults(Defaults* defaults);
    [[nodiscard]] EverywhereSettings* everywhereSettings() const { return m_everywhere; }
    void setEverywhereSettings(EverywhereSettings* everywhere);
    [[nodiscard]] LanguageSettings* languageSettings() const { return m_languages; }
    void setLanguageSettings(LanguageSettings* languages);
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] PermissionState* permissions() const { return m_permissions; }
    void setPermissions(PermissionState* permissions);

    [[nodiscard]] QString selected() const { return m_selected; }
    void setSelected(const QString& selected);
    [[nodiscard]] std::optional<QUuid> selectedID() const;
    [[nodiscard]] ContextDetailBackend* detail() const { return m_detail; }

    [[nodiscard]] QString readError() const;
    [[nodiscard]] QString saveError() const;
    Q_INVOKABLE void clearSaveError();

    [[nodiscard]] QVariantList writingRows() const { return m_writingRows; }
    [[nodiscard]] QVariantList projectRows() const { return m_projectRows; }
    [[nodiscard]] ChatListModel* chats() const { return m_chats; }
    [[nodiscard]] bool hasChats() const { return m_chatCount > 0; }
    [[nodiscard]] bool showsChatSearch() const { return m_chatCount >= chatSearchFrom; }
    [[nodiscard]] QString chatSearch() const { return m_chatSearch; }
    void setChatSearch(const QString& search);
    [[nodiscard]] QVariantList keyboardItems() const { return m_keyboardItems; }

    [[nodiscard]] QString vocabulary() const;
    // "3 terms · one per line or separated by commas".
    [[nodiscard]] QString vocabularyCount() const;
    [[nodiscard]] QString allAppsTermCount() const;
    [[nodiscard]] QVariantList learnedRows() const;
    Q_INVOKABLE void editVocabulary(const QString& text);
    Q_INVOKABLE void removeLearned(int index);

    // The project made last on this page, whose name the editor focuses when it opens.
    [[nodiscard]] QString focusRequest() const { return m_added ? uuidText(*m_added) : QString(); }
    Q_INVOKABLE void addProject();
    // The page goes: learned terms on screen are marked seen.
    Q_INVOKABLE void leave();
    // The page shows again after it went: a new editor for the selection, terms new again to see.
    Q_INVOKABLE void enter();
    // Works the badges out again against the clock.
    Q_INVOKABLE void refresh();

    // The chat's line under its name: its app and, with several speech languages, its language.
    [[nodiscard]] QString chatDetail(const Context& chat);
    // The display name of an application: its installed name without ".app", else the identifier.
    [[nodiscard]] QString appName(const QString& bundleID);
    // The applications a rule naming this identifier reaches here, by name: the Linux
    // applications that stand for it, else its own name; none for an application of the other
    // platform that no Linux application stands for.
    [[nodiscard]] QStringList ruleAppNames(const QString& bundleID);

    // For the editor.
    // The speech languages; none without the language settings.
    [[nodiscard]] QList<Language> languages() const;
    [[nodiscard]] Capabilities capabilities() const;
    [[nodiscard]] bool recentlyDetected(const QUuid& id, const QDateTime& now) const;
    // Writes a waiting edit, then checks the window of the application used before this one.
    QCoro::Task<ContextCheck> check();
    void removeContext(const QUuid& id);
    void resetContext(const QUuid& id);
    void requestFolder(ContextDetailBackend* editor);

Q_SIGNALS:
    void inputsChanged();
    void selectedChanged();
    void detailChanged();
    void rowsChanged();
    void saveErrorChanged();
    void chatSearchChanged();
    void vocabularyChanged();
    void focusRequested();

private:
    void rebuild();
    void rebuildDetail();
    void markEverywhereSeen();
    [[nodiscard]] QVariantMap rowOf(const Context& context, const QDateTime& now) const;
    // The stored contexts; none without the contexts model.
    [[nodiscard]] const ContextStore& store() const;

    PageWiring m_wiring{this};
    QPointer<ContextsModel> m_contexts;
    QPointer<EverywhereSettings> m_everywhere;
    QPointer<LanguageSettings> m_languages;
    QPointer<PrivacyModel> m_privacy;
    QPointer<PermissionState> m_permissions;
    QPointer<Defaults> m_defaults;
    QString m_selected;
    QPointer<ContextDetailBackend> m_detail;
    std::optional<QUuid> m_added;
    QString m_chatSearch;
    QVariantList m_writingRows;
    QVariantList m_projectRows;
    QVariantList m_keyboardItems;
    ChatListModel* m_chats;
    int m_chatCount = 0;
    QHash<QString, QString> m_appNames;
    bool m_left = false;
};

}  // namespace quillora
