/*
 * Drives the orb's frame loop: each `update` takes in the view's inputs, and each `draw` advances
 * the motion by the time passed and hands one frame to the renderer. `running` decides after both
 * whether the view's timer goes on or pauses. All times come from one uptime clock: `m_last` is
 * where the next step starts, `m_changed` is when the current state or session began. A semaphore
 * of two permits, shared with the completions, limits the frames in flight.
 */
#include "pearl/pearl_coordinator.h"

#include <algorithm>

namespace quillora {

PearlCoordinator::PearlCoordinator(UptimeClock uptime) : m_uptime(std::move(uptime)) {
    m_last = m_uptime.now();
    m_changed = m_last;
}

PearlConfiguration PearlCoordinator::adjusted(double intensity, double idleMotion) {
    // A copy, so the built-in configuration stays as decoded whatever the user chooses.
    PearlConfiguration settings = PearlConfiguration::pearl();
    if (settings.audio) {
        auto& audio = *settings.audio;
        const float k = float(intensity);
        // Plain scaling: a loudness of 1.2 at intensity 0.5 becomes 0.6, and intensity 0 silences
        // all three answers.
        audio.loudness *= k;
        audio.frequency *= k;
        audio.impulses *= k;
        if (audio.speech) {
            auto& speech = *audio.speech;
            speech.pitch *= k;
            speech.timbre *= k;
            speech.swell = speech.swellAmount() * k;
            speech.punch = speech.punchAmount() * k;
            speech.setIdleSpeed(float(idleMotion));
        }
    }
    return settings;
}

SpeechFeatures PearlCoordinator::snapshot() const { return m_features ? m_features() : SpeechFeatures::quiet; }

void PearlCoordinator::attach(std::shared_ptr<PearlFrameRenderer> renderer) { m_renderer = std::move(renderer); }

void PearlCoordinator::pipelinesArrived(PearlFrameView& view, std::shared_ptr<PearlFrameRenderer> renderer) {
    if (!renderer) return;
    attach(std::move(renderer));
    // The wait for the pipelines must not count as elapsed motion in the first frame.
    m_last = m_uptime.now();
    view.setPaused(!running(m_last));
    if (m_visible && view.paused()) view.drawOnce();
}

void PearlCoordinator::update(PearlFrameView& view, PearlInputs inputs) {
    const double now = m_uptime.now();
    const bool sessionChanged = inputs.sessionID != m_sessionID;
    const bool stateChanged = inputs.activity != m_activity || sessionChanged;
    if (sessionChanged) {
        // Every dictation starts its animation afresh.
        m_motion = AudioMotion{};
        m_animationTime = 0;
    }
    if (stateChanged) {
        // The age of a state is measured from here, so a new session restarts it even when the
        // activity is the same.
        m_changed = now;
        m_activity = inputs.activity;
        m_sessionID = inputs.sessionID;
    }
    const bool wasVisible = m_visible;
    const bool wasReduced = m_reduced;
    m_features = std::move(inputs.features);
    m_intensity = inputs.intensity;
    m_idleMotion = inputs.idleMotion;
    m_visible = inputs.visible;
    m_reduced = inputs.reduced;
    if (m_visible != wasVisible) {
        // Time spent hidden reaches no motion, and attacks heard meanwhile are not played.
        m_last = now;
        const auto features = snapshot();
        m_motion.speechMotion.generation = features.generation;
        m_motion.speechMotion.lastAttack = features.attacks.empty() ? 0 : features.attacks.back().id;
    }
    view.setPaused(!running(now));
    if (m_visible && view.paused() && (stateChanged || m_visible != wasVisible || m_reduced != wasReduced))
        view.drawOnce();
}

bool PearlCoordinator::running(double now) const {
    if (!m_renderer) return false;
    // Listening runs for as long as the orb is visible and not reduced; neither silence nor age
    // can pause it.
    if (m_activity == PearlRenderState::listening && m_visible && !m_reduced) return true;
    return PearlRenderStates::needsFrames(m_activity, {.age = now - m_changed,
                                                       .visible = m_visible,
                                                       .reduced = m_reduced,
                                                       .idleMotion = m_idleMotion,
                                                       .active = snapshot().active,
                                                       .level = m_motion.level});
}

void PearlCoordinator::draw(PearlFrameView& view) {
    if (!m_visible || !m_renderer) return;
    // Never wait for a frame in flight: skip this one instead.
    if (!m_inFlight->try_acquire()) return;
    if (!m_renderer->hasDrawable()) {
        // From here on each way out must give the permit back exactly once, or the loop would
        // stall after two lost ones.
        m_inFlight->release();
        return;
    }
    const double now = m_uptime.now();
    double dt = std::max(0.0, now - m_last);
    m_last = now;
    PearlFrame frame;
    frame.settings = adjusted(m_intensity, m_idleMotion);
    const auto features = snapshot();
    if (!m_reduced) {
        // However long the gap, no frame moves the orb by more than 0.1 s.
        dt = std::min(dt, 0.1);
        m_animationTime += dt;
        if (m_activity == PearlRenderState::listening) {
            m_motion.advanceSpeech(features, dt, frame.settings);
        } else {
            m_motion.advanceSpeech(SpeechFeatures::quiet, dt, frame.settings);
            // With an idle motion of 0.02, transcribing shifts the offset by 0.43 for each second
            // of motion.
            if (m_activity == PearlRenderState::transcribing) m_motion.timeOffset += dt * (0.45 - m_idleMotion);
        }
        frame.time = m_animationTime;
        frame.motion = m_motion;
        frame.age = now - m_changed;
    } else {
        // Reduced motion draws a fixed picture: time 0, untouched motion and an age well past the
        // 0.85 s of an end state.
        frame.time = 0;
        frame.age = 10;
    }
    frame.state = m_activity;
    // The completion holds its own reference, so the semaphore outlives the coordinator if a frame
    // finishes late.
    auto inFlight = m_inFlight;
    const bool encoded = m_renderer->encode(frame, [inFlight] { inFlight->release(); });
    if (!encoded) {
        // A refused frame never calls its completion, so the permit is returned here. The view
        // stays paused until a later call finds reason to run.
        m_inFlight->release();
        view.setPaused(true);
        return;
    }
    // The loop ends itself: a `sent` state entered 0.9 s ago is past its 0.85 s, so this frame is
    // the last.
    view.setPaused(!running(now));
}

void PearlCoordinator::drawableSizeChanged(PearlFrameView& view) {
    if (m_visible && view.paused()) view.drawOnce();
}

void PearlCoordinator::dismantle(PearlFrameView& view) {
    view.setPaused(true);
    // Makes `draw` and `running` refuse, and lets a later visible `update` count as a
    // reappearance.
    m_visible = false;
}

}  // namespace quillora
