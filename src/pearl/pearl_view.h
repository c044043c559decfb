#pragma once

#include "pearl/pearl_coordinator.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>
#include <optional>

namespace quillora {

class PearlPipelines;

// Where the orb pulls its voice analysis from, on the main thread.
class PearlFeaturesProvider : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    using QObject::QObject;
    [[nodiscard]] virtual SpeechFeatures speechFeatures() const = 0;
};

class OrbVisibilityReader;

// The animated orb, drawn with OpenGL into the item's framebuffer. It runs its frame loop only
// while it has motion to show and is really on screen; `unavailable` turns true when the GL
// programs cannot be built, and the still image stands in.
class PearlView : public QQuickFramebufferObject, private PearlFrameView {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int activity READ activity WRITE setActivity NOTIFY inputsChanged)
    Q_PROPERTY(QString sessionID READ sessionText WRITE setSessionText NOTIFY inputsChanged)
    Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY inputsChanged)
    Q_PROPERTY(double idleMotion READ idleMotion WRITE setIdleMotion NOTIFY inputsChanged)
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY inputsChanged)
    Q_PROPERTY(QObject* features READ featuresObject WRITE setFeaturesObject NOTIFY inputsChanged)
    Q_PROPERTY(bool onScreen READ onScreen NOTIFY onScreenChanged)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY unavailableChanged)

public:
    explicit PearlView(QQuickItem* parent = nullptr);
    ~PearlView() override;

    Renderer* createRenderer() const override;

    [[nodiscard]] int activity() const { return int(m_inputs.activity); }
    void setActivity(int raw);
    [[nodiscard]] QString sessionText() const;
    void setSessionText(const QString& id);
    [[nodiscard]] double intensity() const { return m_inputs.intensity; }
    void setIntensity(double value);
    [[nodiscard]] double idleMotion() const { return m_inputs.idleMotion; }
    void setIdleMotion(double value);
    [[nodiscard]] bool reduced() const { return m_inputs.reduced; }
    void setReduced(bool on);
    [[nodiscard]] QObject* featuresObject() const { return m_provider; }
    void setFeaturesObject(QObject* provider);
    // For C++ callers: the features function itself.
    void setFeatures(SpeechFeaturesSource features);
    void setClock(UptimeClock clock);
    [[nodiscard]] bool onScreen() const { return m_inputs.visible; }
    [[nodiscard]] bool unavailable() const { return m_unavailable; }
    [[nodiscard]] bool looping() const { return m_timer.isActive(); }
    [[nodiscard]] int framesDrawn() const;
    [[nodiscard]] const PearlCoordinator& coordinator() const { return *m_coordinator; }

    // Starts building the GL programs once per process; the application calls it after launching.
    static void prepare();

Q_SIGNALS:
    void inputsChanged();
    void onScreenChanged();
    void unavailableChanged();
    void frameRendered();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    friend class PearlFrameRendererGL;
    friend class PearlViewRenderer;
    struct Pending {
        std::optional<PearlFrame> frame;
        std::function<void()> completed;
        int drawn = 0;
    };

    [[nodiscard]] bool paused() const override { return !m_timer.isActive(); }
    void setPaused(bool paused) override;
    void drawOnce() override;
    void pushInputs();
    void visibilityReported(bool visible);
    void pipelinesReady(std::shared_ptr<PearlPipelines> pipelines);

    std::unique_ptr<PearlCoordinator> m_coordinator;
    PearlInputs m_inputs;
    QPointer<QObject> m_provider;
    SpeechFeaturesSource m_features;
    QTimer m_timer;
    bool m_drawQueued = false;
    bool m_unavailable = false;
    OrbVisibilityReader* m_reader = nullptr;
    // Handed from the main thread to the render thread.
    mutable std::mutex m_pendingMutex;
    Pending m_pending;
    std::shared_ptr<PearlPipelines> m_pipelines;
};

}  // namespace quillora
