// Updates to a newer revision, recovery from an installed pack, and deletion.
#include "foundation/concurrency.h"
#include "foundation/diagnostics.h"
#include "kit/models/model_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace quillora {

void ModelFiles::startUpdate(bool allowMetered, bool allowDownload) {
    if (m_updating || m_spec == m_latest) return;
    const ModelSpec start = m_spec;
    setUpdate(Update::downloading(0));
    auto operation = newOperation();
    m_updating = operation;
    (void)updateTo(operation, start, allowMetered, allowDownload);
}

QCoro::Task<void> ModelFiles::updateTo(std::shared_ptr<Operation> operation, ModelSpec start, bool allowMetered,
                                       bool allowDownload) {
    QPointer<ModelFiles> self(this);
    ModelDownload::Progress progress = [self](double fraction, const QString&) {
        runOnMainThread([self, fraction] {
            if (!self || !self->m_update || self->m_update->kind != Update::Case::downloading) return;
            self->setUpdate(Update::downloading(fraction));
        });
    };
    auto prepared = co_await prepareFiles(*m_updater, m_latest, allowDownload, allowMetered, progress, operation);
    if (!prepared) co_return;
    ModelResult<void> result = std::move(*prepared);
    const bool cancelled = operation->stop.stop_requested();

    if (result) {
        if (m_spec == start && ready()) {
            use(m_latest);
            setVerified(true);
            if (onChange) onChange();
            removeEarlier();
            setFreed(start.bytes(m_manifests));
            if (onUpdated) onUpdated();
            if (onDownloaded) onDownloaded();
        }
    } else if (cancelled) {
        if (m_spec == start) setUpdate(Update::available());
    } else {
        qCCritical(Diagnostics::models(), "Updating %s failed: %s", qUtf8Printable(m_latest.folder),
                   qUtf8Printable(debugDescription(result.error())));
        if (m_spec == start) setUpdate(Update::failed(message(result.error())));
    }
    // Nothing runs any more, so an update still shown as downloading is offered again.
    if (m_update && m_update->kind == Update::Case::downloading) {
        setUpdate(m_spec == m_latest ? std::nullopt : std::optional<Update>(Update::available()));
    }
    if (m_updating == operation) m_updating = nullptr;
    operation->complete(result);
}

void ModelFiles::recoverAppleUpdate() {
    if (!m_usesAppleHosting || m_spec == m_latest || !ready()) return;
    const std::uint64_t generation = m_generation;
    QPointer<ModelFiles> self(this);
    auto updater = m_updater;
    const ModelSpec latest = m_latest;
    runOnMainThread(this, [self, generation, updater, latest] {
        const bool local = updater->hasLocalAssetPack(latest);
        if (!local || !self || self->m_generation != generation || self->busy() || self->m_spec == self->m_latest ||
            !self->ready())
            return;
        self->startUpdate(false, false);
    });
}

void ModelFiles::removeEarlier() {
    for (const ModelSpec& earlier : m_latest.earlier) {
        const QString folder = earlier.directory(m_root);
        if (ModelSpec::exists(folder)) ModelSpec::remove(folder);
    }
}

void ModelFiles::deleteFiles() {
    auto cancelledOperation = m_operation;
    auto cancelledUpdate = m_updating;
    if (cancelledOperation) cancelledOperation->stop.request_stop();
    if (cancelledUpdate) cancelledUpdate->stop.request_stop();
    QStringList folders{m_spec.directory(m_root)};
    folders << m_latest.directory(m_root);
    for (const ModelSpec& earlier : m_latest.earlier) folders << earlier.directory(m_root);
    folders.removeDuplicates();
    setVerified(false);
    setState(State::missing());
    use(m_latest);
    const std::uint64_t generation = ++m_generation;
    auto operation = newOperation();
    m_operation = operation;
    (void)removeAll(operation, generation, cancelledOperation, cancelledUpdate, folders);
}

QCoro::Task<void> ModelFiles::removeAll(std::shared_ptr<Operation> operation, std::uint64_t generation,
                                        std::shared_ptr<Operation> cancelledOperation,
                                        std::shared_ptr<Operation> cancelledUpdate, QStringList folders) {
    QPointer<ModelFiles> self(this);
    const NextTurn turn{self, operation};
    if (!co_await turn) co_return;
    // Nothing may still write into a folder while it goes.
    if (cancelledOperation) (void)co_await cancelledOperation->done;
    if (cancelledUpdate) (void)co_await cancelledUpdate->done;
    if (!self) {
        operation->complete(ModelResult<void>{});
        co_return;
    }
    m_downloader->removeAssetPack(m_latest);
    for (const ModelSpec& earlier : m_latest.earlier) m_downloader->removeAssetPack(earlier);

    ModelResult<void> result;
    for (const QString& folder : folders) {
        if (!ModelSpec::exists(folder)) continue;
        const QFileInfo info(folder);
        const bool removed =
            info.isDir() && !info.isSymLink() ? QDir(folder).removeRecursively() : QFile::remove(folder);
        if (!removed || ModelSpec::exists(folder)) {
            const QString reason = QStringLiteral("“%1” couldn’t be removed.").arg(info.fileName());
            qCCritical(Diagnostics::models(), "Couldn’t delete %s: %s", qUtf8Printable(m_spec.folder),
                       qUtf8Printable(reason));
            setState(State::failed(QStringLiteral("Couldn’t delete the files: ") + reason));
            result = std::unexpected(FileError{FileError::Code::other, reason});
            break;
        }
    }
    if (result) setState(State::missing());
    if (m_generation == generation && m_operation == operation) m_operation = nullptr;
    operation->complete(result);
}

}  // namespace quillora
