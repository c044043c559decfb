#pragma once

#include "app/models/everywhere_settings.h"
#include "app/pages/contexts/context_check.h"
#include "app/pages/page_wiring.h"
#include "context/contexts/context.h"
#include "context/contexts_model.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/transcript_cleanup.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace quillora {

class ContextsViewBackend;

// The editor of one writing style, project or chat: every rule of its sections, read from the
// stored context each time and written back whole through the contexts model, only on the user's
// own edits. Made anew for each selected context. Main thread.
class ContextDetailBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the contexts page")
    Q_PROPERTY(QString contextID READ contextIDText CONSTANT)
    Q_PROPERTY(QString group READ groupName NOTIFY changed)
    Q_PROPERTY(bool focusName READ focusName CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusRecent READ statusRecent NOTIFY changed)
    // Terms: the text as the user edits it, and its count.
    Q_PROPERTY(QString terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(QString termsCount READ termsCount NOTIFY termsChanged)
    Q_PROPERTY(QVariantList learnedRows READ learnedRows NOTIFY changed)
    // Language.
    Q_PROPERTY(bool showsLanguage READ showsLanguage NOTIFY changed)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY changed)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY changed)
    Q_PROPERTY(QString languageDetail READ languageDetail NOTIFY changed)
    Q_PROPERTY(QString lastRecognized READ lastRecognized NOTIFY changed)
    // Cleanup section.
    Q_PROPERTY(QVariantList cleanupOptions READ cleanupOptions NOTIFY changed)
    Q_PROPERTY(int cleanupIndex READ cleanupIndex NOTIFY changed)
    Q_PROPERTY(QString fallbackNote READ fallbackNote NOTIFY changed)
    Q_PROPERTY(QString instructions READ instructions NOTIFY changed)
    Q_PROPERTY(bool showsReplaces READ showsReplaces NOTIFY changed)
    Q_PROPERTY(bool replaces READ replaces NOTIFY changed)
    Q_PROPERTY(bool showsExamplesNote READ showsExamplesNote NOTIFY changed)
    Q_PROPERTY(bool showsFormatting READ showsFormatting NOTIFY changed)
    Q_PROPERTY(QVariantList formOptions READ formOptions CONSTANT)
    Q_PROPERTY(int formIndex READ formIndex NOTIFY changed)
    Q_PROPERTY(bool showsLayout READ showsLayout NOTIFY changed)
    Q_PROPERTY(QString layoutTitle READ layoutTitle NOTIFY changed)
    Q_PROPERTY(QString layoutDescription READ layoutDescription NOTIFY changed)
    Q_PROPERTY(bool layout READ layout NOTIFY changed)
    // Folders and when it applies.
    Q_PROPERTY(QString foldersHelp READ foldersHelp NOTIFY changed)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY changed)
    Q_PROPERTY(QString appliesText READ appliesText NOTIFY changed)
    Q_PROPERTY(bool showsCheck READ showsCheck NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultChanged)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultChanged)
    Q_PROPERTY(QVariantList resultLines READ resultLines NOTIFY resultChanged)
    // Footer.
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY changed)
    // Accessibility labels, which follow the name.
    Q_PROPERTY(QString termsLabel READ termsLabel NOTIFY changed)
    Q_PROPERTY(QString descriptionLabel READ descriptionLabel NOTIFY changed)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)
    Q_PROPERTY(QString cleanupLabel READ cleanupLabel NOTIFY changed)
    Q_PROPERTY(QString instructionsLabel READ instructionsLabel NOTIFY changed)
    Q_PROPERTY(QString formLabel READ formLabel NOTIFY changed)

public:
    static constexpr int tickMilliseconds = 60'000;
    static inline const QString removeMessage = QStringLiteral(
        "Its name, terms, and how it’s recognized are removed from Quillora. Nothing on your computer is changed.");

    // With the page's models; fills the terms text from the stored vocabulary, writing nothing.
    ContextDetailBackend(ContextsViewBackend* page, const QUuid& id, bool focusName, QObject* parent = nullptr);
    // Shown: opening a context clears its new mark.
    void appear();

    // The page that made it: its clock, capabilities, languages, application names and actions.
    void setPage(ContextsViewBackend* page);
    [[nodiscard]] ContextsModel* contexts() const { return m_contexts; }
    void setContexts(ContextsModel* contexts);
    // For the cleanup of All Apps.
    [[nodiscard]] EverywhereSettings* everywhereSettings() const { return m_everywhere; }
    void setEverywhereSettings(EverywhereSettings* everywhere);

    [[nodiscard]] const QUuid& id() const { return m_id; }
    [[nodiscard]] QString contextIDText() const;
    // The stored context; a placeholder project when it has gone.
    [[nodiscard]] Context context() const;
    [[nodiscard]] QString groupName() const { return rawValue(context().group); }
    [[nodiscard]] bool focusName() const { return m_focusName; }
    [[nodiscard]] QString name() const { return context().name; }
    [[nodiscard]] QString description() const { return context().description; }

    [[nodiscard]] QString statusKind() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool statusRecent() const;
    [[nodiscard]] QString detectionText(const QDateTime& now) const;

    [[nodiscard]] QString terms() const { return m_terms; }
    [[nodiscard]] QString termsCount() const;
    [[nodiscard]] QVariantList learnedRows() const;

    [[nodiscard]] bool showsLanguage() const;
    [[nodiscard]] QVariantList languageOptions() const;
    [[nodiscard]] int languageIndex() const;
    [[nodiscard]] QString languageDetail() const;
    [[nodiscard]] QString lastRecognized() const;

    [[nodiscard]] QVariantList cleanupOptions() const;
    [[nodiscard]] int cleanupIndex() const;
    [[nodiscard]] QString fallbackNote() const;
    [[nodiscard]] QString instructions() const { return context().effects.instructions.value_or(QString()); }
    [[nodiscard]] bool showsReplaces() const;
    [[nodiscard]] bool replaces() const { return context().effects.replacesInstructions.value_or(false); }
    [[nodiscard]] bool showsExamplesNote() const;
    [[nodiscard]] bool showsFormatting() const { return context().group == Context::Group::writing; }
    [[nodiscard]] QVariantList formOptions() const;
    [[nodiscard]] int formIndex() const;
    [[nodiscard]] bool showsLayout() const;
    [[nodiscard]] QString layoutTitle() const;
    [[nodiscard]] QString layoutDescription() const;
    [[nodiscard]] bool layout() const { return context().effects.layout.value_or(false); }

    [[nodiscard]] QString foldersHelp() const;
    [[nodiscard]] QVariantList folders() const;
    [[nodiscard]] QString appliesText() const;
    [[nodiscard]] bool showsCheck() const;
    [[nodiscard]] bool hasResult() const { return m_result.has_value(); }
    [[nodiscard]] const std::optional<ContextCheck>& result() const { return m_result; }
    [[nodiscard]] QString resultTitle() const { return m_result ? m_result->title() : QString(); }
    [[nodiscard]] QString resultMessage() const { return m_result ? m_result->message() : QString(); }
    [[nodiscard]] QVariantList resultLines() const;

    [[nodiscard]] bool canReset() const;
    [[nodiscard]] bool canRemove() const { return !context().defaultID.has_value(); }
    [[nodiscard]] QString removeTitle() const { return QStringLiteral("Remove ") + name() + u'?'; }

    [[nodiscard]] QString termsLabel() const { return QStringLiteral("Terms for ") + name(); }
    [[nodiscard]] QString descriptionLabel() const { return QStringLiteral("Description of ") + name(); }
    [[nodiscard]] QString languageLabel() const { return QStringLiteral("Language for ") + name(); }
    [[nodiscard]] QString cleanupLabel() const { return QStringLiteral("Cleanup in ") + name(); }
    [[nodiscard]] QString instructionsLabel() const { return QStringLiteral("Cleanup instructions for ") + name(); }
    [[nodiscard]] QString formLabel() const { return QStringLiteral("Formatting of text in ") + name(); }

    // The user's edits, each one whole-context update.
    Q_INVOKABLE void editName(const QString& name);
    Q_INVOKABLE void editDescription(const QString& description);
    Q_INVOKABLE void editTerms(const QString& text);
    Q_INVOKABLE void removeLearned(int index);
    Q_INVOKABLE void chooseLanguage(int index);
    Q_INVOKABLE void forgetLanguage();
    Q_INVOKABLE void chooseCleanup(int index);
    Q_INVOKABLE void editInstructions(const QString& text);
    Q_INVOKABLE void setReplaces(bool on);
    Q_INVOKABLE void chooseForm(int index);
    Q_INVOKABLE void setLayout(bool on);
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void addFolder(const QString& path);
    Q_INVOKABLE void removeFolder(const QString& path);
    Q_INVOKABLE void check();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void remove();

    // The editor goes: learned terms are marked seen.
    void leave();
    // The periodic redraw of the status line.
    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
    void termsChanged();
    // The terms text was rebuilt from the stored vocabulary; the view puts it in its editor.
    void termsRebuilt();
    void resultChanged();

private:
    static QCoro::Task<void> checking(QPointer<ContextDetailBackend> editor, QCoro::Task<ContextCheck> check);
    void write(const Context& context);
    void storeChanged();
    [[nodiscard]] std::vector<std::optional<LanguageChoice>> languageValues() const;
    [[nodiscard]] QString listed(const QStringList& bundleIDs) const;
    // What the page gives, or what an unwired editor assumes.
    [[nodiscard]] Capabilities capabilities() const;
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QList<Language> languages() const;
    [[nodiscard]] QString appName(const QString& bundleID) const;
    [[nodiscard]] CleanupStrategy allAppsCleanup() const;
    [[nodiscard]] const ProjectDetection* detection() const;

    PageWiring m_wiring{this};
    QPointer<ContextsViewBackend> m_page;
    QPointer<ContextsModel> m_contexts;
    QPointer<EverywhereSettings> m_everywhere;
    QUuid m_id;
    bool m_focusName;
    QString m_terms;
    std::optional<QList<Term>> m_shownVocabulary;
    std::optional<ContextCheck> m_result;
    QTimer m_tick;
    bool m_left = false;
};

}  // namespace quillora
