#include "app/controller/dialog_panels.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace quillora {

namespace {

// The file-name patterns of a MIME type name, or of every type under a top-level "type/*".
QStringList patterns(const QString& contentType) {
    const QMimeDatabase types;
    QStringList found;
    if (contentType.endsWith(QStringLiteral("/*"))) {
        const QString prefix = contentType.chopped(1);
        for (const QMimeType& type : types.allMimeTypes())
            if (type.name().startsWith(prefix)) found << type.globPatterns();
    } else if (const QMimeType type = types.mimeTypeForName(contentType); type.isValid()) {
        found = type.globPatterns();
    }
    found.removeDuplicates();
    std::sort(found.begin(), found.end());
    return found;
}

QString label(const QString& contentType) {
    if (contentType == QLatin1String("audio/*")) return QFileDialog::tr("Audio files");
    if (contentType == QLatin1String("video/*")) return QFileDialog::tr("Video files");
    const QMimeType type = QMimeDatabase().mimeTypeForName(contentType);
    if (!type.isValid() || type.comment().isEmpty()) return contentType;
    // Some comments start in lower case ("plain text document").
    QString comment = type.comment();
    comment[0] = comment[0].toUpper();
    return comment;
}

QString filter(const QString& name, const QStringList& patterns) {
    return name + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Calls `answer` once: when the dialog finishes, or with nothing when it goes away first.
template <typename Answer>
void answerOnce(QFileDialog* dialog, Answer answer) {
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, answered](int result) {
        if (*answered) return;
        *answered = true;
        answer(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer, answered] {
        if (*answered) return;
        *answered = true;
        answer(QList<QUrl>());
    });
}

// Shown as a window of its own: open() would make it modal to its parent.
void present(QFileDialog* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

QStringList DialogPanels::nameFilters(const QStringList& contentTypes) {
    QStringList filters;
    QStringList all;
    for (const QString& type : contentTypes) {
        const QStringList found = patterns(type);
        if (found.isEmpty()) continue;
        filters << filter(label(type), found);
        all << found;
    }
    if (filters.size() > 1) {
        all.removeDuplicates();
        std::sort(all.begin(), all.end());
        filters.prepend(filter(QFileDialog::tr("All supported files"), all));
    }
    return filters;
}

QStringList DialogPanels::saveFilters(const QStringList& contentTypes, const QString& extension) {
    if (contentTypes.isEmpty()) return {};
    if (extension.isEmpty()) return nameFilters(contentTypes);
    return {filter(label(contentTypes.front()), {QStringLiteral("*.") + extension})};
}

QString DialogPanels::startFolder(const QString& documents, const QString& home) {
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : home;
}

QString DialogPanels::startFolder() {
    return startFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

QFileDialog* DialogPanels::dialog(const QString& message, const QStringList& filters) {
    auto* dialog = new QFileDialog(nullptr, message, startFolder());
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    return dialog;
}

void DialogPanels::save(const SavePanelRequest& request, Saved done) {
    const QString extension = QFileInfo(request.proposedName).suffix();
    QFileDialog* panel = dialog(request.message, saveFilters(request.contentTypes, extension));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    // A name typed without its extension still gets the format's.
    panel->setDefaultSuffix(extension);
    if (!request.proposedName.isEmpty()) panel->selectFile(request.proposedName);
    answerOnce(panel, [done = std::move(done)](const QList<QUrl>& urls) {
        done(urls.isEmpty() ? std::nullopt : std::optional(urls.first()));
    });
    present(panel);
}

void DialogPanels::open(const OpenPanelRequest& request, Opened done) {
    QFileDialog* panel =
        dialog(request.message, request.chooseFiles ? nameFilters(request.contentTypes) : QStringList());
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.chooseFiles && request.chooseFolders) {
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly);
    } else {
        panel->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    panel->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    if (!request.prompt.isEmpty()) panel->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.directory.isEmpty()) panel->setDirectory(request.directory);
    answerOnce(panel, [done = std::move(done)](const QList<QUrl>& urls) {
        done(urls.isEmpty() ? std::nullopt : std::optional(urls));
    });
    present(panel);
}

}  // namespace quillora
