#pragma once

#include "audio/speech_features.h"
#include "foundation/uptime_clock.h"
#include "pearl/audio_motion.h"
#include "pearl/pearl_configuration.h"
#include "pearl/pearl_render_state.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <semaphore>

namespace quillora {

using SpeechFeaturesSource = std::function<SpeechFeatures()>;

// What the orb view hands its frame loop on every update.
struct PearlInputs {
    PearlRenderState activity = PearlRenderState::resting;
    SpeechFeaturesSource features;
    std::optional<QUuid> sessionID;
    double intensity = 1;
    double idleMotion = 0.02;
    bool visible = false;
    bool reduced = false;
};

// Everything one frame draws with.
struct PearlFrame {
    double time = 0;
    PearlConfiguration settings;
    AudioMotion motion;
    PearlRenderState state = PearlRenderState::resting;
    double age = 0;
};

// Draws frames for the loop. `encode` takes a frame and returns false when it cannot be encoded;
// otherwise it calls `completed` exactly once, from any thread, when the frame is finished or dropped.
class PearlFrameRenderer {
public:
    virtual ~PearlFrameRenderer() = default;
    [[nodiscard]] virtual bool hasDrawable() const { return true; }
    virtual bool encode(const PearlFrame& frame, std::function<void()> completed) = 0;
};

// The surface whose 60-a-second timer the loop switches; `drawOnce` asks for a single frame while
// paused.
class PearlFrameView {
public:
    virtual ~PearlFrameView() = default;
    [[nodiscard]] virtual bool paused() const = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void drawOnce() = 0;
};

// The orb's frame loop: runs only while there is motion to show and the orb is really on screen,
// keeps at most two frames in flight and advances the motion from the speech features. Confined to
// the main thread, except the count of frames in flight, which a frame's completion gives back.
class PearlCoordinator {
public:
    explicit PearlCoordinator(UptimeClock uptime = UptimeClock());

    // The built pipelines arrived: draws from now on. Without a renderer the orb stays still.
    void attach(std::shared_ptr<PearlFrameRenderer> renderer);
    // The pipelines finished building after the view was made: attaches them (or not, when building
    // failed) and draws one frame at once when the orb is visible and paused.
    void pipelinesArrived(PearlFrameView& view, std::shared_ptr<PearlFrameRenderer> renderer);
    [[nodiscard]] bool hasRenderer() const { return m_renderer != nullptr; }

    void update(PearlFrameView& view, PearlInputs inputs);
    // Whether the frame loop must run at `now`.
    [[nodiscard]] bool running(double now) const;
    // One frame; skipped when hidden, without renderer, with two frames in flight or no drawable.
    void draw(PearlFrameView& view);
    // A new drawable size: one frame when visible and paused.
    void drawableSizeChanged(PearlFrameView& view);
    // Taken away from its view.
    void dismantle(PearlFrameView& view);

    [[nodiscard]] const AudioMotion& motion() const { return m_motion; }
    [[nodiscard]] double animationTime() const { return m_animationTime; }
    [[nodiscard]] PearlRenderState activity() const { return m_activity; }
    [[nodiscard]] bool visible() const { return m_visible; }

    // The built-in configuration adjusted by the user's intensity and idle motion.
    [[nodiscard]] static PearlConfiguration adjusted(double intensity, double idleMotion);

private:
    [[nodiscard]] SpeechFeatures snapshot() const;

    std::shared_ptr<PearlFrameRenderer> m_renderer;
    std::shared_ptr<std::counting_semaphore<2>> m_inFlight = std::make_shared<std::counting_semaphore<2>>(2);
    AudioMotion m_motion;
    SpeechFeaturesSource m_features;
    PearlRenderState m_activity = PearlRenderState::resting;
    std::optional<QUuid> m_sessionID;
    double m_intensity = 1;
    double m_idleMotion = 0.02;
    double m_animationTime = 0;
    double m_last = 0;
    double m_changed = 0;
    bool m_visible = false;
    bool m_reduced = false;
    UptimeClock m_uptime;
};

}  // namespace quillora
