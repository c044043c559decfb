#pragma once

#include "app/models/privacy_model.h"
#include "app/pages/page_wiring.h"
#include "kit/models/model_files.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The local language model's rows: whether it may be used, its files, and whether it stays in
// memory. The grants live in the privacy model. Main thread.
class LanguageModelSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PrivacyModel* privacy READ privacy WRITE setPrivacy NOTIFY changed)
    Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
    // "keepLoaded" or "whenDictating".
    Q_PROPERTY(QString loading READ loading WRITE setLoading NOTIFY changed)
    // {value, label} per loading choice, in order.
    Q_PROPERTY(QVariantList loadingOptions READ loadingOptions CONSTANT)
    Q_PROPERTY(QString loadingDetail READ loadingDetail NOTIFY changed)
    Q_PROPERTY(QString offDetail READ offDetail CONSTANT)
    // Whether anything uses the model now; while allowed but unused, `unusedNote` says where it
    // would.
    Q_PROPERTY(bool inUse READ inUse WRITE setInUse NOTIFY changed)
    Q_PROPERTY(QString unusedNote READ unusedNote NOTIFY changed)

public:
    explicit LanguageModelSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PrivacyModel* privacy() const { return m_privacy; }
    void setPrivacy(PrivacyModel* privacy);
    [[nodiscard]] bool allowed() const;
    [[nodiscard]] QString loading() const;
    void setLoading(const QString& raw);
    [[nodiscard]] static QVariantList loadingOptions();
    [[nodiscard]] QString loadingDetail() const;
    [[nodiscard]] static QString offDetail();
    [[nodiscard]] bool inUse() const { return m_inUse; }
    void setInUse(bool inUse);
    [[nodiscard]] QString unusedNote() const;

    Q_INVOKABLE void allow();

Q_SIGNALS:
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<PrivacyModel> m_privacy;
    bool m_inUse = true;
};

}  // namespace quillora
