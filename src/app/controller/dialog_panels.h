#pragma once

#include "app/controller/panels.h"

#include <QStringList>

class QFileDialog;

namespace quillora {

// The desktop's file dialogs. Each panel is a window of its own that leaves the rest of the
// application usable while it is open, and answers exactly once: with the chosen places, or none
// when it is cancelled, closed or destroyed unanswered. Main thread, with a QApplication.
class DialogPanels final : public Panels {
public:
    static inline const QString objectName = QStringLiteral("quilloraFilePanel");

    void save(const SavePanelRequest& request, Saved done) override;
    void open(const OpenPanelRequest& request, Opened done) override;

    // The dialog's name filters for MIME type names: one for each type, a top-level type such as
    // "audio/*" standing for every type under it that the system knows, and first one that
    // combines them all when there are several. None for no types.
    [[nodiscard]] static QStringList nameFilters(const QStringList& contentTypes);
    // A save panel's filter: the first type's name with the extension the file is written with,
    // not every pattern the type has ("*,v *.asc *.txt" for plain text).
    [[nodiscard]] static QStringList saveFilters(const QStringList& contentTypes, const QString& extension);

    // Where a panel opens: the documents folder, or the home folder when there is none (a
    // dialog left to itself opens in the working directory, often "/").
    [[nodiscard]] static QString startFolder(const QString& documents, const QString& home);
    [[nodiscard]] static QString startFolder();

private:
    static QFileDialog* dialog(const QString& message, const QStringList& filters);
};

}  // namespace quillora
