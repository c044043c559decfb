/*
 * Puts the orb on a Qt Quick item, with the coordinator deciding when to draw and the scene
 * graph's render thread doing the GL work. Property setters store a value and push the whole input
 * set to the coordinator, which draws from the timer or a queued single shot. A frame then travels
 * through a one-slot mailbox guarded by `m_pendingMutex`: `encode` fills it, `synchronize` empties
 * it, and `render` turns it into GL passes. A completion callback travels with the frame and is
 * called when its fence signals or when the frame is dropped on the way. Nothing can be drawn
 * until the shared pipelines arrive.
 */
#include "pearl/pearl_view.h"

#include "pearl/orb_visibility_reader.h"
#include "pearl/pearl_renderer.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>

namespace quillora {

// The coordinator's renderer: a frame is handed to the view, which the render thread encodes.
class PearlFrameRendererGL : public PearlFrameRenderer {
public:
    explicit PearlFrameRendererGL(PearlView* view) : m_view(view) {}
    // An unexposed window or an item under one pixel on either side, such as 0.5 × 40, has nothing
    // to draw into.
    [[nodiscard]] bool hasDrawable() const override {
        auto* window = m_view->window();
        return window && window->isExposed() && m_view->width() >= 1 && m_view->height() >= 1;
    }
    bool encode(const PearlFrame& frame, std::function<void()> completed) override {
        // Refused settings leave the mailbox untouched, and `completed` is not called; the false
        // return is the only signal.
        if (!frame.settings.valid()) return false;
        std::function<void()> dropped;
        {
            std::lock_guard lock(m_view->m_pendingMutex);
            // A frame not yet taken by the render thread is replaced; its count goes back.
            dropped = std::move(m_view->m_pending.completed);
            m_view->m_pending.frame = frame;
            m_view->m_pending.completed = std::move(completed);
        }
        // Called after the lock is released, so the callback does not run with the mailbox mutex
        // held.
        if (dropped) dropped();
        // Schedules the scene graph pass in which `synchronize` collects the frame; true means
        // accepted, not yet drawn.
        m_view->update();
        return true;
    }

private:
    PearlView* m_view;
};

// Runs on the render thread with the window's context current.
class PearlViewRenderer : public QQuickFramebufferObject::Renderer {
public:
    explicit PearlViewRenderer(std::shared_ptr<PearlPipelines> pipelines) : m_pipelines(std::move(pipelines)) {}
    // A frame taken but never rendered still owes its completion.
    ~PearlViewRenderer() override {
        if (m_frame && m_completed) m_completed();
    }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
        QOpenGLFramebufferObjectFormat format;
        // Eight bits per channel, matching the false that `render` passes to `encode` for
        // `float16`.
        format.setInternalTextureFormat(GL_RGBA8);
        return new QOpenGLFramebufferObject(size, format);
    }

    void synchronize(QQuickFramebufferObject* item) override {
        auto* view = static_cast<PearlView*>(item);
        // The renderer may have been created before the pipelines were built, so they are picked
        // up here once the view has them.
        if (!m_pipelines) m_pipelines = view->m_pipelines;
        std::lock_guard lock(view->m_pendingMutex);
        if (view->m_pending.frame) {
            if (m_frame && m_completed) m_completed();  // an undrawn frame is dropped
            m_frame = std::move(view->m_pending.frame);
            m_completed = std::move(view->m_pending.completed);
            // Moving from an optional leaves it engaged; without the reset the next pass would
            // take the same frame again.
            view->m_pending.frame.reset();
            // Counts frames taken over from the view, before they are encoded.
            ++view->m_pending.drawn;
        }
        m_view = view;
    }

    void render() override {
        // Created here because GL objects need a current context; if creation fails, the next pass
        // tries again.
        if (!m_renderer && m_pipelines) {
            auto* context = QOpenGLContext::currentContext();
            if (context && QOpenGLContext::areSharing(context, m_pipelines->context())) {
                m_renderer = std::make_unique<PearlRenderer>(m_pipelines);
            } else if (auto own = PearlRenderer::make()) {
                // No shared context in this process: the programs are compiled again for this one.
                m_renderer = std::move(*own);
            }
        }
        if (m_renderer) {
            // Polling comes before encoding, so finished frames are given back even on a pass that
            // brings no new one.
            m_renderer->pollCompleted();
            if (m_frame) {
                auto* target = framebufferObject();
                const auto encoded =
                    m_renderer->encode(target->handle(), target->width(), target->height(), false, m_frame->time,
                                       m_frame->settings, m_frame->motion, m_frame->state, m_frame->age);
                if (encoded) {
                    // Must follow the successful `encode` directly, since the completion is
                    // attached to the frame just encoded.
                    m_renderer->onCompleted(std::move(m_completed));
                } else if (m_completed) {
                    m_completed();
                }
                m_completed = nullptr;
                m_frame.reset();
            }
            // Completions are only polled, never waited for: look again on the next pass.
            if (m_renderer->framesInFlight() > 0) update();
        } else if (m_frame) {
            // With no renderer the frame cannot be shown, but its completion is still called so
            // the sender is not left waiting.
            if (m_completed) m_completed();
            m_completed = nullptr;
            m_frame.reset();
        }
        // The passes change GL state that Qt Quick's own drawing in this context relies on.
        QQuickOpenGLUtils::resetOpenGLState();
        // Queued so the signal is emitted on the view's thread; it follows each pass, with or
        // without a new frame.
        if (m_view) QMetaObject::invokeMethod(m_view.data(), &PearlView::frameRendered, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<PearlPipelines> m_pipelines;
    std::unique_ptr<PearlRenderer> m_renderer;
    std::optional<PearlFrame> m_frame;
    std::function<void()> m_completed;
    QPointer<PearlView> m_view;
};

PearlView::PearlView(QQuickItem* parent)
    : QQuickFramebufferObject(parent), m_coordinator(std::make_unique<PearlCoordinator>()) {
    m_timer.setTimerType(Qt::PreciseTimer);
    // 16 ms gives about 62 ticks a second (1000 / 16 = 62.5).
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_coordinator->draw(*this); });
    m_reader = new OrbVisibilityReader(this, [this](bool visible) { visibilityReported(visible); });
    prepare();
    switch (PearlPipelines::state()) {
    case PearlPipelines::Shared::ready: pipelinesReady(PearlPipelines::shared()); break;
    case PearlPipelines::Shared::unavailable: m_unavailable = true; break;
    case PearlPipelines::Shared::pending:
        // The build may finish between reading the state and this call; `whenBuilt` then answers
        // at once, so the result is not missed.
        PearlPipelines::whenBuilt(this, [this](std::shared_ptr<PearlPipelines> pipelines) {
            if (!pipelines) {
                m_unavailable = true;
                Q_EMIT unavailableChanged();
                return;
            }
            pipelinesReady(std::move(pipelines));
        });
        break;
    }
}

PearlView::~PearlView() {
    m_timer.stop();
    m_coordinator->dismantle(*this);
    std::lock_guard lock(m_pendingMutex);
    // A frame still in the mailbox will not be collected any more, so its completion is called
    // here.
    if (m_pending.completed) m_pending.completed();
}

void PearlView::prepare() { PearlPipelines::building(); }

QQuickFramebufferObject::Renderer* PearlView::createRenderer() const { return new PearlViewRenderer(m_pipelines); }

void PearlView::pipelinesReady(std::shared_ptr<PearlPipelines> pipelines) {
    // Stored first, because `synchronize` and `setClock` both look at this member to learn whether
    // drawing is possible.
    m_pipelines = pipelines;
    m_coordinator->pipelinesArrived(*this, std::make_shared<PearlFrameRendererGL>(this));
}

void PearlView::setPaused(bool paused) {
    if (paused)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

void PearlView::drawOnce() {
    // Requests are merged: three calls before the event loop runs give one draw.
    if (m_drawQueued) return;
    m_drawQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before drawing, so a request made during the draw queues another one.
            m_drawQueued = false;
            m_coordinator->draw(*this);
        },
        Qt::QueuedConnection);
}

int PearlView::framesDrawn() const {
    std::lock_guard lock(m_pendingMutex);
    return m_pending.drawn;
}

void PearlView::pushInputs() {
    // Works on a copy, so the features source is added to what the coordinator receives while
    // `m_inputs` stays without it.
    auto inputs = m_inputs;
    inputs.features = m_features;
    m_coordinator->update(*this, std::move(inputs));
    Q_EMIT inputsChanged();
}

void PearlView::visibilityReported(bool visible) {
    if (m_inputs.visible == visible) return;
    m_inputs.visible = visible;
    // The coordinator is updated before listeners hear of the change.
    pushInputs();
    Q_EMIT onScreenChanged();
}

void PearlView::setActivity(int raw) {
    const auto state = PearlRenderStates::fromRawValue(raw);
    // An unknown raw value is ignored and the current activity stays.
    if (!state || *state == m_inputs.activity) return;
    m_inputs.activity = *state;
    pushInputs();
}

QString PearlView::sessionText() const {
    return m_inputs.sessionID ? m_inputs.sessionID->toString(QUuid::WithoutBraces).toUpper() : QString();
}

void PearlView::setSessionText(const QString& id) {
    const QUuid uuid(id);
    std::optional<QUuid> next;
    // Text that does not parse as a UUID, including empty text, clears the session; the comparison
    // is by value, so another spelling of the same id changes nothing.
    if (!uuid.isNull()) next = uuid;
    if (next == m_inputs.sessionID) return;
    m_inputs.sessionID = next;
    pushInputs();
}

void PearlView::setIntensity(double value) {
    if (value == m_inputs.intensity) return;
    m_inputs.intensity = value;
    pushInputs();
}

void PearlView::setIdleMotion(double value) {
    if (value == m_inputs.idleMotion) return;
    m_inputs.idleMotion = value;
    pushInputs();
}

void PearlView::setReduced(bool on) {
    if (on == m_inputs.reduced) return;
    m_inputs.reduced = on;
    pushInputs();
}

void PearlView::setFeaturesObject(QObject* provider) {
    if (provider == m_provider) return;
    m_provider = provider;
    QPointer<QObject> guarded(provider);
    if (auto* typed = qobject_cast<PearlFeaturesProvider*>(provider)) {
        // `typed` is a plain pointer, so `guarded` is tested on each call; once the provider is
        // destroyed the source reports quiet.
        m_features = [guarded, typed] { return guarded ? typed->speechFeatures() : SpeechFeatures::quiet; };
    } else {
        // Null or an object of another type leaves no source at all.
        m_features = {};
    }
    pushInputs();
}

void PearlView::setFeatures(SpeechFeaturesSource features) {
    m_features = std::move(features);
    pushInputs();
}

void PearlView::setClock(UptimeClock clock) {
    m_coordinator = std::make_unique<PearlCoordinator>(std::move(clock));
    // The new coordinator starts without a renderer. If the pipelines are not here yet,
    // `pipelinesReady` supplies one later.
    if (m_pipelines) m_coordinator->attach(std::make_shared<PearlFrameRendererGL>(this));
    pushInputs();
}

void PearlView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickFramebufferObject::geometryChange(newGeometry, oldGeometry);
    // Moving the item without resizing it does not concern the coordinator.
    if (newGeometry.size() != oldGeometry.size()) m_coordinator->drawableSizeChanged(*this);
}

}  // namespace quillora
