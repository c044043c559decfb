#pragma once

#include "app/pages/page_wiring.h"
#include "kit/models/model_files.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

// What a model-files row, its update controls and their delete confirmation show of one
// `ModelFiles`, and the calls they make on it. Main thread.
class ModelFilesRowBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::ModelFiles* files READ files WRITE setFiles NOTIFY filesChanged)
    // Which status text of the files the row shows: "armenian", "languageModel", or "activity".
    Q_PROPERTY(QString statusKind READ statusKind WRITE setStatusKind NOTIFY filesChanged)
    Q_PROPERTY(QString deleteConsequence MEMBER m_deleteConsequence NOTIFY filesChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    // "missing", "checking", "downloading", "failed" or "ready".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // "", "downloading", "failed" or "available".
    Q_PROPERTY(QString update READ update NOTIFY changed)
    Q_PROPERTY(double updateProgress READ updateProgress NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)

public:
    explicit ModelFilesRowBackend(QObject* parent = nullptr);

    [[nodiscard]] ModelFiles* files() const { return m_files; }
    void setFiles(ModelFiles* files);
    [[nodiscard]] QString statusKind() const { return m_statusKind; }
    void setStatusKind(const QString& kind);

    [[nodiscard]] QString status() const;
    [[nodiscard]] QString detail() const;
    [[nodiscard]] QString state() const;
    [[nodiscard]] double progress() const;
    [[nodiscard]] QString update() const;
    [[nodiscard]] double updateProgress() const;
    [[nodiscard]] QString deleteMessage() const;

    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void deleteFiles();
    Q_INVOKABLE void showInFiles();

    // Shows a folder selected in the file manager; the controller hands its own.
    std::function<void(const QString&)> reveal;

Q_SIGNALS:
    void filesChanged();
    void changed();
    void revealRequested(const QString& path);

private:
    PageWiring m_wiring{this};
    QPointer<ModelFiles> m_files;
    QString m_statusKind = QStringLiteral("activity");
    QString m_deleteConsequence;
};

}  // namespace quillora
