#include "app/pages/settings/model_update_menu_item.h"

#include "app/pages/settings/model_files_texts.h"

#include <QAction>

namespace quillora {

ModelUpdateMenuItem::ModelUpdateMenuItem(QString name, ModelFiles& files, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_files(&files) {
    connect(&files, &ModelFiles::updateChanged, this, &ModelUpdateMenuItem::changed);
}

std::optional<ModelUpdateMenuItem::Entry> ModelUpdateMenuItem::entry() const {
    if (!m_files || !m_files->update()) return std::nullopt;
    const auto& update = *m_files->update();
    if (update.kind == ModelFiles::Update::Case::downloading)
        return Entry{QStringLiteral("Updating %1… %2%").arg(m_name).arg(truncatedPercent(update.progress)), false};
    return Entry{QStringLiteral("Update %1 (%2)").arg(m_name, fileSize(m_files->bytes())), true};
}

void ModelUpdateMenuItem::trigger() {
    const auto shown = entry();
    if (shown && shown->button) m_files->download(true);
}

void ModelUpdateMenuItem::apply(QAction& action) {
    const auto shown = entry();
    action.setVisible(shown.has_value());
    action.setText(shown ? shown->text : QString());
    action.setEnabled(shown && shown->button);
    disconnect(&action, &QAction::triggered, this, nullptr);
    connect(&action, &QAction::triggered, this, &ModelUpdateMenuItem::trigger);
}

}  // namespace quillora
