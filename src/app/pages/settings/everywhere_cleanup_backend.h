#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"

namespace quillora {

// The All Apps cleanup: the strategy picker with its detail, and the default instructions with
// their caption and reset, or the row that allows the language model. Main thread.
class EverywhereCleanupBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::EverywhereSettings* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY changed)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY changed)
    Q_PROPERTY(QStringList options READ options CONSTANT)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool showsEditor READ showsEditor NOTIFY changed)
    Q_PROPERTY(bool showsNotAllowed READ showsNotAllowed NOTIFY changed)
    Q_PROPERTY(QString notAllowedDetail READ notAllowedDetail CONSTANT)
    Q_PROPERTY(QString instructions READ instructions NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
public:
    explicit EverywhereCleanupBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] EverywhereSettings* settings() const { return m_settings; }
    void setSettings(EverywhereSettings* settings);
    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);

    [[nodiscard]] QStringList options() const;
    [[nodiscard]] int index() const;
    [[nodiscard]] QString detail() const;
    [[nodiscard]] bool showsEditor() const;
    [[nodiscard]] bool showsNotAllowed() const;
    [[nodiscard]] QString notAllowedDetail() const;
    [[nodiscard]] QString instructions() const { return m_settings ? m_settings->instructions() : QString(); }
    [[nodiscard]] QString caption() const;
    [[nodiscard]] bool resetEnabled() const;

    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void editInstructions(const QString& text);
    Q_INVOKABLE void resetInstructions();
    Q_INVOKABLE void allow();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] bool modelAllowed() const;
    [[nodiscard]] bool usesModel() const;

    QPointer<EverywhereSettings> m_settings;
    QPointer<PrivacyModel> m_privacy;
    QPointer<LanguageSettings> m_languages;
};

}  // namespace quillora
