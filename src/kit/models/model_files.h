#pragma once

#include "kit/models/model_download.h"
#include "kit/models/model_spec.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

// The files of one catalogue entry on disk and their observable state: which revision is in use,
// whether its files are present and verified, checks and downloads with progress, updates to a
// newer revision, recovery from an installed pack, and deletion. Main thread only.
class ModelFiles : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool verified READ verified NOTIFY verifiedChanged)
    Q_PROPERTY(bool allowsMeteredDownload READ allowsMeteredDownload NOTIFY allowsMeteredDownloadChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY specChanged)

public:
    struct State {
        enum class Case { missing, checking, downloading, failed, ready };
        Case kind = Case::missing;
        double progress = 0;  // downloading
        QString message;      // failed
        bool operator==(const State&) const = default;

        [[nodiscard]] static State missing() { return {Case::missing, 0, {}}; }
        [[nodiscard]] static State checking() { return {Case::checking, 0, {}}; }
        [[nodiscard]] static State downloading(double progress) { return {Case::downloading, progress, {}}; }
        [[nodiscard]] static State failed(QString message) { return {Case::failed, 0, std::move(message)}; }
        [[nodiscard]] static State ready() { return {Case::ready, 0, {}}; }
    };

    struct Update {
        enum class Case { downloading, failed, available };
        Case kind = Case::available;
        double progress = 0;
        QString message;
        bool operator==(const Update&) const = default;

        [[nodiscard]] static Update downloading(double progress) { return {Case::downloading, progress, {}}; }
        [[nodiscard]] static Update failed(QString message) { return {Case::failed, 0, std::move(message)}; }
        [[nodiscard]] static Update available() { return {Case::available, 0, {}}; }
    };

    static constexpr std::uint64_t tightMemoryBelow = 17'179'869'184;  // 16 GiB

    ModelFiles(ModelSpec spec, QString root, std::shared_ptr<ModelDownload> downloader, ModelManifests manifests = {},
               QObject* parent = nullptr);
    // Builds the downloader for the delivery: installed model packs for `appleHosted`, none otherwise.
    ModelFiles(ModelSpec spec, QString root, ModelDelivery delivery, ModelDownload::Options options = {},
               ModelManifests manifests = {}, QObject* parent = nullptr);
    ~ModelFiles() override;

    [[nodiscard]] const ModelSpec& latest() const { return m_latest; }
    [[nodiscard]] const ModelSpec& spec() const { return m_spec; }
    [[nodiscard]] QString directory() const { return m_directory; }
    [[nodiscard]] const std::optional<Update>& update() const { return m_update; }
    [[nodiscard]] const State& state() const { return m_state; }
    [[nodiscard]] QString activity() const { return m_activity; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] std::optional<std::int64_t> freed() const { return m_freed; }
    [[nodiscard]] bool usesAppleHosting() const { return m_usesAppleHosting; }
    [[nodiscard]] std::int64_t bytes() const { return m_bytes; }
    [[nodiscard]] bool allowsMeteredDownload() const { return m_allowsMeteredDownload; }
    [[nodiscard]] bool verified() const { return m_verified; }
    [[nodiscard]] bool ready() const { return m_state.kind == State::Case::ready; }
    [[nodiscard]] bool busy() const { return m_operation || m_updating; }
    [[nodiscard]] static bool memoryIsTight();
    [[nodiscard]] static bool memoryIsTight(std::uint64_t physicalMemory) { return physicalMemory < tightMemoryBelow; }

    // Called when `state` settles at missing, failed or ready.
    std::function<void()> onChange;
    // Called after a download or an installed update.
    std::function<void()> onDownloaded;
    // Called after an update replaced the revision in use.
    std::function<void()> onUpdated;

    // Quick: compares sizes only. Thorough: starts a checking run.
    void check(bool thorough);
    // Downloads the newest revision, or the pending update.
    void download(bool allowMetered);
    // Ends once the files in use are ready and verified, downloading them when allowed.
    QCoro::Task<ModelResult<void>> prepare(bool download);
    // Ends once the verified files are known unchanged; re-verifies them when they are not.
    QCoro::Task<ModelResult<void>> confirm();
    void cancel();
    // Removes every revision and resets to missing.
    void deleteFiles();

    // The file list of a spec: pinned, else its manifest.
    [[nodiscard]] ModelResult<std::vector<ModelFile>> files(const ModelSpec& spec) const {
        return spec.files(m_manifests);
    }
    [[nodiscard]] bool present(const ModelSpec& spec) const;
    // The number of operations started so far, and the report function an operation of a given
    // generation hands to the download layer (callable from any thread).
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] ModelDownload::Progress progressReport(std::uint64_t generation);
    [[nodiscard]] ModelSpec installed() const;

Q_SIGNALS:
    void specChanged();
    void updateChanged();
    void stateChanged();
    void activityChanged();
    void progressChanged();
    void freedChanged();
    void verifiedChanged();
    void allowsMeteredDownloadChanged();

private:
    struct Operation {
        std::stop_source stop;
        QFuture<ModelResult<void>> done;
        std::shared_ptr<QPromise<ModelResult<void>>> promise;

        void complete(ModelResult<void> result) {
            promise->addResult(std::move(result));
            promise->finish();
        }
    };
    [[nodiscard]] static std::shared_ptr<Operation> newOperation();
    // Suspends an operation's coroutine until the main event loop's next turn, so a started task
    // runs after the call that started it has returned. It resumes to false, the operation ended
    // as cancelled, when the files went meanwhile.
    struct NextTurn {
        QPointer<ModelFiles> self;
        std::shared_ptr<Operation> operation;

        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        [[nodiscard]] bool await_resume() const {
            if (self) return true;
            operation->complete(ModelResult<void>(std::unexpected(Cancellation{})));
            return false;
        }
    };
    // An operation's check or download of `spec` by `by`, on the next turn; cancelled once the
    // operation is stopped. Nothing when the files went meanwhile: the operation has then ended.
    QCoro::Task<std::optional<ModelResult<void>>> prepareFiles(ModelDownload& by, ModelSpec spec, bool download,
                                                               bool allowMetered, ModelDownload::Progress progress,
                                                               std::shared_ptr<Operation> operation);

    void use(const ModelSpec& spec);
    std::shared_ptr<Operation> run(bool allowDownload, bool allowMetered);
    QCoro::Task<void> operate(std::shared_ptr<Operation> operation, std::uint64_t generation, ModelSpec spec,
                              bool download, bool allowMetered);
    void startUpdate(bool allowMetered, bool allowDownload);
    QCoro::Task<void> updateTo(std::shared_ptr<Operation> operation, ModelSpec start, bool allowMetered,
                               bool allowDownload);
    void recoverAppleUpdate();
    void removeEarlier();
    QCoro::Task<void> removeAll(std::shared_ptr<Operation> operation, std::uint64_t generation,
                                std::shared_ptr<Operation> cancelledOperation,
                                std::shared_ptr<Operation> cancelledUpdate, QStringList folders);

    void setState(State state);
    void setUpdate(std::optional<Update> update);
    void setActivity(const QString& activity);
    void setProgress(double progress);
    void setVerified(bool verified);
    void setFreed(std::optional<std::int64_t> freed);
    [[nodiscard]] QString message(const ModelError& error) const;

    const ModelSpec m_latest;
    ModelSpec m_spec;
    QString m_directory;
    std::optional<Update> m_update;
    const QString m_root;
    State m_state = State::missing();
    QString m_activity;
    double m_progress = 0;
    std::optional<std::int64_t> m_freed;
    const ModelManifests m_manifests;
    const std::shared_ptr<ModelDownload> m_downloader;
    const bool m_usesAppleHosting;
    const std::shared_ptr<ModelDownload> m_updater;
    std::shared_ptr<Operation> m_operation;
    std::shared_ptr<Operation> m_updating;
    std::uint64_t m_generation = 0;
    const std::int64_t m_bytes;
    bool m_allowsMeteredDownload = true;
    bool m_verified = false;
};

}  // namespace quillora
