#pragma once

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The "Cleanup" section of the settings for all apps: the strategy, and the default instructions
// of the local language model with their caption and reset, or the row that allows the model.
// It keeps nothing of its own; every edit goes straight to the settings. Main thread.
class EverywhereCleanupBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::EverywhereSettings* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY changed)
    // The speech languages as the embedding page had them when it was made.
    Q_PROPERTY(quillora::LanguageSettings* languages READ languageSettings WRITE setLanguageSettings NOTIFY changed)
    Q_PROPERTY(QVariantList options READ options CONSTANT)
    Q_PROPERTY(QString cleanup READ cleanup WRITE setCleanup NOTIFY changed)
    Q_PROPERTY(int cleanupIndex READ cleanupIndex NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    // "editor", "notAllowed" or "".
    Q_PROPERTY(QString second READ second NOTIFY changed)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
    Q_PROPERTY(QString notAllowedDetail READ notAllowedDetail CONSTANT)

public:
    explicit EverywhereCleanupBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] EverywhereSettings* settings() const { return m_settings; }
    void setSettings(EverywhereSettings* settings);
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] LanguageSettings* languageSettings() const { return m_languageSettings; }
    void setLanguageSettings(LanguageSettings* languages);
    void setLanguages(QList<Language> languages);

    [[nodiscard]] static QVariantList options();
    [[nodiscard]] QString cleanup() const;
    void setCleanup(const QString& raw);
    [[nodiscard]] int cleanupIndex() const;
    [[nodiscard]] QString detail() const;
    [[nodiscard]] QString second() const;
    [[nodiscard]] QString instructions() const;
    void setInstructions(const QString& text);
    // The caption under "Instructions": empty text falls back to the defaults.
    [[nodiscard]] static QString caption(const QString& instructions);
    [[nodiscard]] QString caption() const { return caption(instructions()); }
    [[nodiscard]] bool resetEnabled() const;
    [[nodiscard]] static QString notAllowedDetail();

    Q_INVOKABLE void resetToDefault();
    Q_INVOKABLE void allow();

Q_SIGNALS:
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<EverywhereSettings> m_settings;
    QPointer<PrivacyModel> m_privacy;
    QPointer<LanguageSettings> m_languageSettings;
    QList<Language> m_languages;
};

}  // namespace quillora
