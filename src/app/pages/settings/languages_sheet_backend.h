#pragma once

#include "app/models/language_settings.h"
#include "app/pages/page_wiring.h"
#include "kit/models/model_files.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The languages sheet over the one `LanguageSettings`: the chosen languages in order, what may be
// added, and the Armenian model's block. Every edit is one assignment of the new list. Main thread.
class LanguagesSheetBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::LanguageSettings* settings READ settings WRITE setSettings NOTIFY changed)
    Q_PROPERTY(quillora::ModelFiles* armenian MEMBER m_armenian NOTIFY armenianChanged)
    // {code, title, name, main} per chosen language, in order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // {code, title} per language that may be added, in menu order.
    Q_PROPERTY(QVariantList available READ availableRows NOTIFY changed)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed)
    Q_PROPERTY(bool needsOwnModel READ needsOwnModel NOTIFY changed)
    Q_PROPERTY(bool showsNote READ showsNote NOTIFY changed)
    Q_PROPERTY(QString ownModelNote READ ownModelNote NOTIFY changed)
    Q_PROPERTY(int height READ height NOTIFY changed)

public:
    explicit LanguagesSheetBackend(QObject* parent = nullptr) : QObject(parent) {}

    // The supported languages not chosen, by display name in the locale's collation (numeric,
    // case-insensitive), equal names keeping their supported order.
    [[nodiscard]] static QList<Language> available(const QList<Language>& chosen, const QLocale& locale = QLocale());

    [[nodiscard]] LanguageSettings* settings() const { return m_settings; }
    void setSettings(LanguageSettings* settings);
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QVariantList availableRows() const;
    [[nodiscard]] bool canRemove() const { return m_settings && m_settings->languages().size() > 1; }
    [[nodiscard]] bool needsOwnModel() const { return m_settings && m_settings->needsOwnModel(); }
    [[nodiscard]] bool showsNote() const;
    [[nodiscard]] QString ownModelNote() const { return m_settings ? m_settings->ownModelNote() : QString(); }
    [[nodiscard]] int height() const { return needsOwnModel() ? 560 : 420; }

    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE void remove(const QString& code);
    Q_INVOKABLE void add(const QString& code);

Q_SIGNALS:
    void changed();
    void armenianChanged();

private:
    PageWiring m_wiring{this};
    QPointer<LanguageSettings> m_settings;
    QPointer<ModelFiles> m_armenian;
};

}  // namespace quillora
