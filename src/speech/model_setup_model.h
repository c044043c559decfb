#pragma once

#include "kit/models/model_files.h"
#include "kit/models/model_spec.h"
#include "kit/recognition/speech_recognizing.h"
#include "speech/speech_recognizer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace quillora {

// The speech model as the user sees it: prepares it (files, load, warm-up) with a stage text,
// remembers whether it is ready and why the last preparation failed, reloads it after an unload,
// and is the speech seam of the pipeline and the dictation flow. Main thread.
class ModelSetupModel : public QObject, public SpeechRecognizing {
    Q_OBJECT
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(quillora::ModelFiles* files READ files CONSTANT)
    Q_PROPERTY(quillora::ModelFiles* armenianFiles READ armenianFiles NOTIFY armenianFilesChanged)

public:
    using OnReady = std::function<void()>;
    using OnFailure = std::function<void(const SpeechFailure&)>;

    static inline const QString needsSetupStage = QStringLiteral("Model needs setup");
    static inline const QString checkingStage = QStringLiteral("Checking model files…");
    static inline const QString loadingStage = QStringLiteral("Loading model…");
    static inline const QString warmingUpStage = QStringLiteral("Warming up…");
    static inline const QString readyStage = QStringLiteral("Ready offline");
    static inline const QString failedStagePrefix = QStringLiteral("Setup failed: ");
    static inline const QString unloadedStage =
        QStringLiteral("Unloaded to free memory · loads again when you dictate");

    // `supportAddress` is named in some failure sentences.
    ModelSetupModel(std::unique_ptr<ModelFiles> files, std::shared_ptr<SpeechEngine> engine,
                    QString supportAddress = ModelDeliverySettings{}.supportAddress, QObject* parent = nullptr);
    ~ModelSetupModel() override;

    // The application's: the speech model's files under the data root with the build's delivery,
    // over the real engine on the shared GPU lease.
    [[nodiscard]] static std::unique_ptr<ModelSetupModel> standard(const ModelDeliverySettings& settings);

    [[nodiscard]] QString stage() const { return m_stage; }
    // Set here, and by the memory watcher's owner when it unloaded the model.
    void setStage(const QString& stage);
    // The files' own activity while a preparation checks or downloads them; else the stage.
    [[nodiscard]] QString status() const { return m_status; }
    // Prepared successfully at least once; never goes back.
    [[nodiscard]] bool ready() const override { return m_ready; }
    [[nodiscard]] bool busy() const { return m_busy; }
    // The last preparation's failure; empty when none.
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] ModelFiles* files() const { return m_files.get(); }
    [[nodiscard]] const SpeechRecognizer& engine() const { return m_engine; }
    // The adapter files when they are ready and verified; set by the model duties.
    [[nodiscard]] ModelFiles* armenianFiles() const { return m_armenianFiles.data(); }
    void setArmenianFiles(ModelFiles* files);

    // Files, then load, then warm-up. Returns at once; ignored (no callback at all) while busy.
    // The callbacks run on the main thread, once.
    void prepare(bool download, OnReady onReady, OnFailure onFailure);
    // Reloads the model after an unload, confirming its files first.
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded();
    // The model, then the own-model adapter the languages need.
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) override;
    // Cancels the preparation, then the files' operation.
    void cancel();

    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                      QList<Language> languages, OnUpdate onUpdate,
                                                                      std::stop_token stop = {}) override;
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                    std::stop_token stop = {}) override;
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_engine.pin(); }
    QCoro::Task<std::expected<Recognition, SpeechFailure>> preview(std::vector<float> samples, QString context,
                                                                   QList<Language> languages, OnUpdate onUpdate,
                                                                   std::stop_token stop = {}) override;
    void beginHearing(QList<Language> languages) override { m_engine.main().beginHearing(std::move(languages)); }
    void hear(std::span<const float> samples) override { m_engine.main().hear(samples); }
    void hint(QString context) override { m_engine.main().hint(std::move(context)); }
    void endHearing() override { m_engine.main().endHearing(); }

Q_SIGNALS:
    void stageChanged();
    void statusChanged();
    void readyChanged();
    void busyChanged();
    void failureChanged();
    void armenianFilesChanged();

private:
    struct Operation {
        std::stop_source stop;
    };
    QCoro::Task<void> run(std::shared_ptr<Operation> operation, bool download, OnReady onReady, OnFailure onFailure);
    void setPreparingFiles(bool preparing);
    void setReady(bool ready);
    void setBusy(bool busy);
    void setFailure(const QString& failure);
    void updateStatus();

    QString m_stage = needsSetupStage;
    QString m_status = needsSetupStage;
    bool m_preparingFiles = false;
    bool m_ready = false;
    bool m_busy = false;
    QString m_failure;
    const std::unique_ptr<ModelFiles> m_files;
    const SpeechRecognizer m_engine;
    QPointer<ModelFiles> m_armenianFiles;
    std::shared_ptr<Operation> m_operation;
    const QString m_supportAddress;
};

}  // namespace quillora
