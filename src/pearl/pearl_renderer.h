#pragma once

#include "pearl/audio_motion.h"
#include "pearl/pearl_configuration.h"
#include "pearl/pearl_coordinator.h"
#include "pearl/pearl_render_state.h"

#include <QByteArray>
#include <QString>
#include <qopengl.h>

#include <array>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

class QOpenGLContext;
class QOpenGLExtraFunctions;
class QObject;
class QOffscreenSurface;

namespace quillora {

enum class PearlRenderError { featureUnsupported, fileReadNoSuchFile, validationMissingMandatoryProperty };

// The four shader programs of the orb, compiled once per process. GL has no per-format pipeline,
// so `glass8` and `glass16` are two links of the same glass function, kept apart as the passes name them.
class PearlPipelines {
public:
    // The shader functions, each a file of this name plus ".glsl" in the library folder.
    static constexpr const char* vertexFunction = "pearlScreenVertex";
    static constexpr const char* volumeFunction = "pearlVolumeFragment";
    static constexpr const char* blurFunction = "pearlBlurFragment";
    static constexpr const char* glassFunction = "pearlGlassFragment";
    // The application's own library, a resource folder.
    static QString defaultLibrary();

    enum class Shared { pending, unavailable, ready };

    ~PearlPipelines();

    // Compiles and links in the current context; with no folder, the application's library.
    [[nodiscard]] static std::expected<std::shared_ptr<PearlPipelines>, PearlRenderError> build(
        const QString& libraryURL = {});

    // The library the process-wide build compiles, when set before that build starts; the
    // application's own otherwise.
    static void useLibrary(const QString& libraryURL);
    // Starts the process-wide build on a worker the first time it is touched; later calls do nothing.
    static void building();
    [[nodiscard]] static Shared state();
    [[nodiscard]] static std::shared_ptr<PearlPipelines> shared();
    // Calls `done` on `receiver`'s thread once the build has finished, with the pipelines or none;
    // at once when it already has. Nothing is called once `receiver` is gone.
    static void whenBuilt(QObject* receiver, std::function<void(std::shared_ptr<PearlPipelines>)> done);

    GLuint blur16 = 0;
    GLuint volume16 = 0;
    GLuint glass8 = 0;
    GLuint glass16 = 0;
    // The context the programs were linked in; usable from every context sharing with it.
    [[nodiscard]] QOpenGLContext* context() const { return m_context; }

private:
    PearlPipelines() = default;
    QOpenGLContext* m_context = nullptr;
    std::unique_ptr<QOpenGLContext> m_ownContext;
    QOffscreenSurface* m_surface = nullptr;
};

// Owns the two offscreen targets and draws one orb frame into a framebuffer. Used only in a
// context that shares with the pipelines' (or made them).
class PearlRenderer {
public:
    explicit PearlRenderer(std::shared_ptr<PearlPipelines> pipelines);
    ~PearlRenderer();
    PearlRenderer(const PearlRenderer&) = delete;
    PearlRenderer& operator=(const PearlRenderer&) = delete;

    // Builds its own pipelines in the current context first.
    [[nodiscard]] static std::expected<std::unique_ptr<PearlRenderer>, PearlRenderError> make(
        const QString& libraryURL = {});

    // Draws the passes of one frame into framebuffer `output` of W × H pixels, half-float when
    // `float16`. Blending, depth, scissor and sRGB are off for every pass; a fence follows the frame.
    // Neither waits nor reads anything back.
    std::expected<void, PearlRenderError> encode(GLuint output, int width, int height, bool float16, double time,
                                                 const PearlConfiguration& settings, const AudioMotion& motion,
                                                 PearlRenderState state, double age);
    // Gives back the frames whose fences have signalled, never waiting: calls their completions.
    void pollCompleted();
    // Queues a completion for the frame just encoded.
    void onCompleted(std::function<void()> completed);
    [[nodiscard]] std::size_t framesInFlight() const { return m_fences.size(); }

    // One frame offline: width × height × 4 bytes, top row first, blue, green, red, alpha.
    std::expected<QByteArray, PearlRenderError> frame(double time, const PearlConfiguration& settings, int width,
                                                      int height, PearlRenderState state, double age);
    // One 48 × 48 frame offline in half floats, resting at age 10: 9216 of them, top row first.
    std::expected<std::vector<std::uint16_t>, PearlRenderError> floatFrame(double time,
                                                                           const PearlConfiguration& settings);

    double lastFrameCPUms = 0;
    double lastFrameGPUms = 0;

    // What the last encode did, for tests and diagnostics.
    struct Passes {
        int count = 0;
        int offscreenWidth = 0;
        int offscreenHeight = 0;
        float blurRadius = 0;
        std::array<float, 2> horizontalStep{};
        std::array<float, 2> verticalStep{};
    };
    [[nodiscard]] const Passes& lastPasses() const { return m_passes; }
    [[nodiscard]] std::array<GLuint, 2> targets() const { return m_targets; }

private:
    struct Fence {
        void* sync;
        std::function<void()> completed;
    };
    bool ensureTargets(QOpenGLExtraFunctions& gl, int w, int h);
    void releaseTargets(QOpenGLExtraFunctions& gl);
    void pass(QOpenGLExtraFunctions& gl, GLuint framebuffer, int w, int h, GLuint program, const float* u, int vec4s,
              GLuint texture);
    std::expected<QByteArray, PearlRenderError> offline(int width, int height, bool float16, double time,
                                                        const PearlConfiguration& settings, PearlRenderState state,
                                                        double age, bool timed);

    std::shared_ptr<PearlPipelines> m_pipelines;
    std::array<GLuint, 2> m_targets{};
    std::array<GLuint, 2> m_targetFramebuffers{};
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    GLuint m_vertexArray = 0;
    std::deque<Fence> m_fences;
    Passes m_passes;
    std::vector<float> m_uniforms;
};

}  // namespace quillora
