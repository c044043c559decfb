#include "kit/models/model_files.h"

#include "foundation/concurrency.h"
#include "foundation/diagnostics.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace quillora {

ModelFiles::ModelFiles(ModelSpec spec, QString root, std::shared_ptr<ModelDownload> downloader,
                       ModelManifests manifests, QObject* parent)
    : QObject(parent),
      m_latest(spec),
      m_spec(spec),
      m_directory(spec.directory(root)),
      m_root(std::move(root)),
      m_manifests(std::move(manifests)),
      m_downloader(std::move(downloader)),
      m_usesAppleHosting(m_downloader->assetPacks() != nullptr),
      m_updater(std::make_shared<ModelDownload>(m_downloader->assetPacks(), m_downloader->options())),
      m_bytes(spec.bytes(m_manifests)) {}

ModelFiles::ModelFiles(ModelSpec spec, QString root, ModelDelivery delivery, ModelDownload::Options options,
                       ModelManifests manifests, QObject* parent)
    : ModelFiles(std::move(spec), std::move(root), std::make_shared<ModelDownload>(delivery, std::move(options)),
                 std::move(manifests), parent) {}

ModelFiles::~ModelFiles() {
    if (m_operation) m_operation->stop.request_stop();
    if (m_updating) m_updating->stop.request_stop();
}

bool ModelFiles::memoryIsTight() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return false;
    return memoryIsTight(std::uint64_t(pages) * std::uint64_t(pageSize));
}

std::shared_ptr<ModelFiles::Operation> ModelFiles::newOperation() {
    auto operation = std::make_shared<Operation>();
    operation->promise = std::make_shared<QPromise<ModelResult<void>>>();
    operation->promise->start();
    operation->done = operation->promise->future();
    return operation;
}

QString ModelFiles::message(const ModelError& error) const {
    return errorDescription(error, m_downloader->options().settings.supportAddress);
}

// Setters: store, and notify only on a real change.

void ModelFiles::setState(State state) {
    const State previous = std::exchange(m_state, std::move(state));
    const bool changed = previous != m_state;
    if (changed) Q_EMIT stateChanged();
    const auto kind = m_state.kind;
    if (changed && (kind == State::Case::missing || kind == State::Case::failed || kind == State::Case::ready) &&
        onChange)
        onChange();
    if (kind == State::Case::ready) recoverAppleUpdate();
}

void ModelFiles::setUpdate(std::optional<Update> update) {
    if (m_update == update) return;
    m_update = std::move(update);
    Q_EMIT updateChanged();
}

void ModelFiles::setActivity(const QString& activity) {
    if (m_activity == activity) return;
    m_activity = activity;
    Q_EMIT activityChanged();
}

void ModelFiles::setProgress(double progress) {
    if (m_progress == progress) return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void ModelFiles::setVerified(bool verified) {
    if (m_verified == verified) return;
    m_verified = verified;
    Q_EMIT verifiedChanged();
}

void ModelFiles::setFreed(std::optional<std::int64_t> freed) {
    if (m_freed == freed) return;
    m_freed = freed;
    Q_EMIT freedChanged();
}

bool ModelFiles::present(const ModelSpec& spec) const {
    const QString folder = spec.directory(m_root);
    const auto list = files(spec);
    if (!list) return false;
    for (const ModelFile& file : *list) {
        const QFileInfo info(QDir(folder).filePath(file.name));
        if (!info.exists() || !info.isFile() || info.size() != file.size) return false;
    }
    return true;
}

ModelSpec ModelFiles::installed() const {
    if (present(m_latest)) return m_latest;
    for (const ModelSpec& earlier : m_latest.earlier) {
        if (present(earlier)) return earlier;
    }
    return m_latest;
}

void ModelFiles::use(const ModelSpec& spec) {
    if (spec != m_spec) {
        m_spec = spec;
        m_directory = spec.directory(m_root);
        setVerified(false);
        Q_EMIT specChanged();
    }
    if (spec == m_latest) {
        setUpdate(std::nullopt);
    } else if (!m_update) {
        setUpdate(Update::available());
    }
}

void ModelFiles::check(bool thorough) {
    if (busy()) return;
    use(installed());
    if (m_spec == m_latest) removeEarlier();
    if (m_usesAppleHosting && !present(m_spec)) {
        run(false, true);
        return;
    }
    if (!ModelSpec::exists(m_directory)) {
        setState(State::missing());
        return;
    }
    if (thorough) {
        run(false, true);
    } else {
        setState(present(m_spec) ? State::ready() : State::missing());
    }
}

std::shared_ptr<ModelFiles::Operation> ModelFiles::run(bool allowDownload, bool allowMetered) {
    bool download = false;
    if (allowDownload && (m_spec == m_latest || !present(m_spec))) {
        if (m_updating) m_updating->stop.request_stop();
        use(m_latest);
        download = true;
    }
    const ModelSpec spec = m_spec;
    setState(download ? State::downloading(0) : State::checking());
    setActivity(QStringLiteral("Checking model files…"));
    setProgress(0);
    const std::uint64_t generation = ++m_generation;
    auto operation = newOperation();
    m_operation = operation;
    (void)operate(operation, generation, spec, download, allowMetered);
    return operation;
}

QCoro::Task<std::optional<ModelResult<void>>> ModelFiles::prepareFiles(ModelDownload& by, ModelSpec spec, bool download,
                                                                       bool allowMetered,
                                                                       ModelDownload::Progress progress,
                                                                       std::shared_ptr<Operation> operation) {
    QPointer<ModelFiles> self(this);
    const NextTurn turn{self, operation};
    if (!co_await turn) co_return std::nullopt;
    ModelResult<void> result;
    const auto list = files(spec);
    if (!list) {
        result = std::unexpected(list.error());
    } else {
        result = co_await by.prepare(spec, m_root, *list, download, allowMetered, std::move(progress),
                                     operation->stop.get_token());
        if (!self) {
            operation->complete(result);
            co_return std::nullopt;
        }
    }
    if (result && operation->stop.stop_requested()) result = std::unexpected(Cancellation{});
    co_return result;
}

QCoro::Task<void> ModelFiles::operate(std::shared_ptr<Operation> operation, std::uint64_t generation, ModelSpec spec,
                                      bool download, bool allowMetered) {
    ModelDownload::Progress progress = progressReport(generation);
    auto prepared = co_await prepareFiles(*m_downloader, spec, download, allowMetered, progress, operation);
    if (!prepared) co_return;
    ModelResult<void> result = std::move(*prepared);
    const bool cancelled = operation->stop.stop_requested();

    if (result) {
        setVerified(true);
        setProgress(1);
        setState(State::ready());
        if (download) {
            removeEarlier();
            if (onDownloaded) onDownloaded();
        }
    } else if (cancelled) {
        setState(State::missing());
    } else if (isNoSuchFile(result.error()) && !download) {
        // A checking run that finds a file gone falls back to the newest revision.
        if (spec != m_latest) use(m_latest);
        setState(State::missing());
    } else {
        qCCritical(Diagnostics::models(), "%s %s failed: %s", download ? "Downloading" : "Checking",
                   qUtf8Printable(m_spec.folder), qUtf8Printable(debugDescription(result.error())));
        setState(State::failed(message(result.error())));
    }
    if (m_generation == generation && m_operation == operation) m_operation = nullptr;
    operation->complete(result);
}

ModelDownload::Progress ModelFiles::progressReport(std::uint64_t generation) {
    QPointer<ModelFiles> self(this);
    return [self, generation](double fraction, const QString& text) {
        runOnMainThread([self, generation, fraction, text] {
            // Reports of an operation that is no longer current, or that came after its end, are late.
            if (!self || self->m_generation != generation) return;
            const auto kind = self->m_state.kind;
            if (kind != State::Case::downloading && kind != State::Case::checking) return;
            self->setProgress(fraction);
            self->setActivity(text);
            if (kind == State::Case::downloading) self->setState(State::downloading(fraction));
        });
    };
}

void ModelFiles::download(bool allowMetered) {
    if (busy()) return;
    if (m_allowsMeteredDownload != allowMetered) {
        m_allowsMeteredDownload = allowMetered;
        Q_EMIT allowsMeteredDownloadChanged();
    }
    if (m_update && ready()) {
        startUpdate(allowMetered, true);
    } else {
        run(true, allowMetered);
    }
}

QCoro::Task<ModelResult<void>> ModelFiles::prepare(bool download) {
    QPointer<ModelFiles> self(this);
    if (auto running = m_operation) {
        (void)co_await running->done;
        if (!self) co_return std::unexpected(Cancellation{});
        if (ready() && m_verified) co_return ModelResult<void>{};
        if (m_operation) co_return std::unexpected(ModelDownloadError::busy());
    }
    auto operation = run(download, true);
    co_return co_await operation->done;
}

QCoro::Task<ModelResult<void>> ModelFiles::confirm() {
    if (!ready()) co_return std::unexpected(ModelDownloadError::changed());
    const auto list = files(m_spec);
    if (!list) co_return std::unexpected(list.error());
    ModelDownload::removeUnlisted(*list, m_directory);
    bool passed = true;
    const auto table = ModelDownload::stamps(m_directory);
    for (const ModelFile& file : *list) {
        const auto path = ModelDownload::location(file, m_directory);
        if (!path) {
            passed = false;
            break;
        }
        const auto current = ModelDownload::stamp(*path, file.sha256);
        const auto entry = table.find(file.name);
        if (!current || entry == table.end() || entry->second != *current) {
            passed = false;
            break;
        }
    }
    if (passed) {
        setVerified(true);
        co_return ModelResult<void>{};
    }
    setVerified(false);
    auto result = co_await prepare(false);
    if (!result && isNoSuchFile(result.error())) co_return std::unexpected(ModelDownloadError::changed());
    co_return result;
}

void ModelFiles::cancel() {
    if (m_operation) m_operation->stop.request_stop();
    if (m_updating) m_updating->stop.request_stop();
}

}  // namespace quillora
