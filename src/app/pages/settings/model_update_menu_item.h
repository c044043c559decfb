#pragma once

#include "kit/models/model_files.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QAction;

namespace quillora {

// The menu bar's entry for a model's pending update: a button that starts it, or a line with its
// progress while it downloads; nothing while no update is pending. Main thread.
class ModelUpdateMenuItem : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        bool button = false;
    };

    ModelUpdateMenuItem(QString name, ModelFiles& files, QObject* parent = nullptr);

    [[nodiscard]] std::optional<Entry> entry() const;
    // Starts the update; only while the entry is a button.
    void trigger();
    // Shows the entry on `action`: hidden while there is none, disabled while it is a line.
    void apply(QAction& action);

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    QPointer<ModelFiles> m_files;
};

}  // namespace quillora
