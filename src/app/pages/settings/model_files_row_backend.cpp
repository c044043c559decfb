#include "app/pages/settings/model_files_row_backend.h"

#include "app/pages/settings/model_files_texts.h"

namespace quillora {

ModelFilesRowBackend::ModelFilesRowBackend(QObject* parent) : QObject(parent) {}

void ModelFilesRowBackend::setFiles(ModelFiles* files) {
    if (!m_wiring.rewire(m_files, files)) return;
    m_wiring.watch(&m_files, files, &ModelFilesRowBackend::changed, &ModelFiles::stateChanged,
                   &ModelFiles::updateChanged, &ModelFiles::freedChanged, &ModelFiles::verifiedChanged,
                   &ModelFiles::activityChanged, &QObject::destroyed);
    Q_EMIT filesChanged();
    Q_EMIT changed();
}

void ModelFilesRowBackend::setStatusKind(const QString& kind) {
    if (kind == m_statusKind) return;
    m_statusKind = kind;
    Q_EMIT filesChanged();
    Q_EMIT changed();
}

QString ModelFilesRowBackend::status() const {
    if (!m_files) return {};
    if (m_statusKind == QLatin1String("armenian")) return ModelFilesTexts::armenianModelStatus(*m_files);
    if (m_statusKind == QLatin1String("languageModel")) return ModelFilesTexts::languageModelStatus(*m_files);
    return m_files->activity();
}

QString ModelFilesRowBackend::detail() const {
    return m_files ? ModelFilesTexts::withUpdate(*m_files, status()) : QString();
}

QString ModelFilesRowBackend::state() const {
    if (!m_files) return QStringLiteral("missing");
    switch (m_files->state().kind) {
    case ModelFiles::State::Case::missing: return QStringLiteral("missing");
    case ModelFiles::State::Case::checking: return QStringLiteral("checking");
    case ModelFiles::State::Case::downloading: return QStringLiteral("downloading");
    case ModelFiles::State::Case::failed: return QStringLiteral("failed");
    case ModelFiles::State::Case::ready: return QStringLiteral("ready");
    }
    return {};
}

double ModelFilesRowBackend::progress() const { return m_files ? m_files->state().progress : 0; }

QString ModelFilesRowBackend::update() const {
    if (!m_files || !m_files->update()) return {};
    switch (m_files->update()->kind) {
    case ModelFiles::Update::Case::downloading: return QStringLiteral("downloading");
    case ModelFiles::Update::Case::failed: return QStringLiteral("failed");
    case ModelFiles::Update::Case::available: return QStringLiteral("available");
    }
    return {};
}

double ModelFilesRowBackend::updateProgress() const {
    return m_files && m_files->update() ? m_files->update()->progress : 0;
}

QString ModelFilesRowBackend::deleteMessage() const {
    return QStringLiteral("%1 (%2).").arg(m_deleteConsequence, fileSize(m_files ? m_files->bytes() : 0));
}

void ModelFilesRowBackend::download() {
    if (m_files) m_files->download(true);
}

void ModelFilesRowBackend::cancel() {
    if (m_files) m_files->cancel();
}

void ModelFilesRowBackend::deleteFiles() {
    if (m_files) m_files->deleteFiles();
}

void ModelFilesRowBackend::showInFiles() {
    if (!m_files) return;
    const QString folder = m_files->directory();
    if (reveal) reveal(folder);
    Q_EMIT revealRequested(folder);
}

}  // namespace quillora
