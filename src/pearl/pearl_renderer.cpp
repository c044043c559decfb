/*
 * Renders the orb with OpenGL: a volume pass into a half-float target, two blur passes when
 * wanted, and a glass pass into the output. The shared programs are compiled once on a worker
 * thread and reach their receivers through queued calls, with the build's state behind one mutex.
 * A renderer owns its targets, its vertex array and a queue with one fence per encoded frame.
 * `onCompleted` attaches to the newest fence, so it belongs right after its `encode`;
 * `pollCompleted` then needs a current context to run the completions.
 */
#include "pearl/pearl_renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <mutex>

namespace quillora {

namespace {

constexpr GLenum timeElapsed = 0x88BF;
constexpr GLenum bgra = 0x80E1;
constexpr GLenum rgba16f = 0x881A;
constexpr GLenum halfFloat = 0x140B;
constexpr GLenum framebufferSrgb = 0x8DB9;
constexpr GLenum queryResult = 0x8866;

using GetQueryObjectui64v = void (*)(GLuint, GLenum, GLuint64*);

// A file that cannot be opened gives no value, which `link` turns into program 0.
std::optional<QByteArray> readFunction(const QString& folder, const char* name) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".glsl"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Returns 0 when the source is refused, with the shader already deleted, so the caller owns only
// what is not 0.
GLuint compile(QOpenGLExtraFunctions& gl, GLenum stage, const QByteArray& source) {
    const GLuint shader = gl.glCreateShader(stage);
    const char* text = source.constData();
    const GLint length = GLint(source.size());
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links the screen vertex with one fragment function; 0 when either is missing or refused.
GLuint link(QOpenGLExtraFunctions& gl, const std::optional<QByteArray>& vertex,
            const std::optional<QByteArray>& fragment, const char* textureName) {
    if (!vertex || !fragment) return 0;
    const GLuint vs = compile(gl, GL_VERTEX_SHADER, *vertex);
    const GLuint fs = compile(gl, GL_FRAGMENT_SHADER, *fragment);
    GLuint program = 0;
    if (vs && fs) {
        program = gl.glCreateProgram();
        gl.glAttachShader(program, vs);
        gl.glAttachShader(program, fs);
        gl.glLinkProgram(program);
        GLint ok = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        // A program without an active `u` is refused too, because `pass` uploads its parameters
        // through that uniform.
        if (!ok || gl.glGetUniformLocation(program, "u") < 0) {
            gl.glDeleteProgram(program);
            program = 0;
        } else if (textureName) {
            // The sampler is tied to unit 0 once, matching the unit `pass` binds to. `glUniform1i`
            // acts on the program in use, hence the switch there and back.
            gl.glUseProgram(program);
            gl.glUniform1i(gl.glGetUniformLocation(program, textureName), 0);
            gl.glUseProgram(0);
        }
    }
    // A linked program keeps working without its shader objects: GL holds attached ones until the
    // program itself is deleted.
    if (vs) gl.glDeleteShader(vs);
    if (fs) gl.glDeleteShader(fs);
    return program;
}

// The one build of the process. `state`, `pipelines` and `waiting` change together under the mutex
// when the worker ends; after that nothing is added to `waiting`.
struct SharedBuild {
    std::mutex mutex;
    PearlPipelines::Shared state = PearlPipelines::Shared::pending;
    std::shared_ptr<PearlPipelines> pipelines;
    bool started = false;
    QString library;
    std::vector<std::pair<QPointer<QObject>, std::function<void(std::shared_ptr<PearlPipelines>)>>> waiting;
};

SharedBuild& sharedBuild() {
    // Made on first use and destroyed at process exit, possibly after the application object,
    // which the pipelines' destructor has to allow for.
    static SharedBuild build;
    return build;
}

// Posts `done` to the receiver's thread, so it runs from that event loop and not inside the
// caller, even when the result is known already. A receiver that is gone gets no call; null
// pipelines mean that building failed.
void deliver(QPointer<QObject> receiver, std::function<void(std::shared_ptr<PearlPipelines>)> done,
             std::shared_ptr<PearlPipelines> pipelines) {
    if (!receiver) return;
    QMetaObject::invokeMethod(
        receiver.data(),
        [receiver, done = std::move(done), pipelines] {
            if (receiver) done(pipelines);
        },
        Qt::QueuedConnection);
}

}  // namespace

QString PearlPipelines::defaultLibrary() { return QStringLiteral(":/Quillora/Pearl/shaders"); }

// Deletes the programs only when the worker's context was handed over, belongs to the calling
// thread and can be made current. Pipelines from a direct `build` have no such context and leave
// their programs to the caller's share group.
PearlPipelines::~PearlPipelines() {
    if (!QCoreApplication::instance()) {
        // The process is ending after its application: the GL platform is gone, so the share group
        // goes with the process instead.
        (void)m_ownContext.release();
        return;
    }
    // Programs live in the share group; a context of our own goes with them.
    if (m_ownContext && m_surface && m_ownContext->thread() == QThread::currentThread() &&
        m_ownContext->makeCurrent(m_surface)) {
        auto* gl = m_ownContext->extraFunctions();
        for (GLuint program : {blur16, volume16, glass8, glass16})
            if (program) gl->glDeleteProgram(program);
        m_ownContext->doneCurrent();
    }
    delete m_surface;
}

// Compiles in the context current on the calling thread and blocks until done. The result is all
// or nothing: either four programs or an error.
std::expected<std::shared_ptr<PearlPipelines>, PearlRenderError> PearlPipelines::build(const QString& libraryURL) {
    auto* context = QOpenGLContext::currentContext();
    if (!context) return std::unexpected(PearlRenderError::featureUnsupported);
    const QString folder = libraryURL.isEmpty() ? defaultLibrary() : libraryURL;
    if (!QFileInfo(folder).isDir()) return std::unexpected(PearlRenderError::fileReadNoSuchFile);
    auto& gl = *context->extraFunctions();
    const auto vertex = readFunction(folder, vertexFunction);
    std::shared_ptr<PearlPipelines> pipelines(new PearlPipelines);
    pipelines->m_context = context;
    // Each entry names the program to fill, its fragment function and its sampler; the volume
    // samples nothing. The glass source is linked twice, giving separate programs for 8-bit and
    // half-float output.
    const std::pair<GLuint*, std::pair<const char*, const char*>> order[] = {
        {&pipelines->blur16, {blurFunction, "source"}},
        {&pipelines->volume16, {volumeFunction, nullptr}},
        {&pipelines->glass8, {glassFunction, "volume"}},
        {&pipelines->glass16, {glassFunction, "volume"}},
    };
    for (const auto& [program, function] : order) {
        *program = link(gl, vertex, readFunction(folder, function.first), function.second);
        if (!*program) {
            // If `glass8` fails, for instance, the blur and volume programs made before it are
            // deleted here, and the zeros leave the destructor nothing to delete.
            for (GLuint built : {pipelines->blur16, pipelines->volume16, pipelines->glass8, pipelines->glass16})
                if (built) gl.glDeleteProgram(built);
            pipelines->blur16 = pipelines->volume16 = pipelines->glass8 = pipelines->glass16 = 0;
            return std::unexpected(PearlRenderError::featureUnsupported);
        }
    }
    return pipelines;
}

void PearlPipelines::useLibrary(const QString& libraryURL) {
    auto& shared = sharedBuild();
    std::lock_guard lock(shared.mutex);
    // Takes effect only before the first `building` call; later calls change nothing.
    if (!shared.started) shared.library = libraryURL;
}

void PearlPipelines::building() {
    auto& shared = sharedBuild();
    QString library;
    {
        std::lock_guard lock(shared.mutex);
        // Flag and folder are handled under one lock, so of several callers just one starts the
        // worker, and the lock is free again before the surface is made.
        if (shared.started) return;
        shared.started = true;
        library = shared.library;
    }
    // The surface is made on the main thread; the context that shares with every window's lives on
    // the worker while it compiles.
    auto* surface = new QOffscreenSurface;
    surface->create();
    auto* thread = QThread::create([surface, library] {
        // Stays null unless the context, the surface and all four programs succeed; null is what
        // the receivers get on failure.
        std::shared_ptr<PearlPipelines> pipelines;
        auto context = std::make_unique<QOpenGLContext>();
        // Sharing must be set before `create`, as it has no effect on a context that exists
        // already.
        context->setShareContext(QOpenGLContext::globalShareContext());
        if (context->create() && context->makeCurrent(surface)) {
            if (auto built = build(library)) {
                pipelines = *built;
                // Waits until GL has carried out the work here, so that other contexts in the
                // share group find the programs complete.
                context->functions()->glFinish();
            }
            // A context must not be current when it changes threads.
            context->doneCurrent();
        }
        if (pipelines) {
            // Only the thread that owns an object may push it to another, so the worker does this
            // itself. The destructor's thread check can then pass on the application's thread.
            context->moveToThread(QCoreApplication::instance()->thread());
            pipelines->m_ownContext = std::move(context);
            pipelines->m_surface = surface;
        }
        auto& shared = sharedBuild();
        decltype(shared.waiting) waiting;
        {
            // Result and waiting list change hands under one lock: a receiver is either in the
            // swapped list or finds the final state in `whenBuilt`, so none is missed or served
            // twice.
            std::lock_guard lock(shared.mutex);
            shared.state = pipelines ? Shared::ready : Shared::unavailable;
            shared.pipelines = pipelines;
            waiting.swap(shared.waiting);
        }
        for (auto& [receiver, done] : waiting) deliver(receiver, std::move(done), pipelines);
        // On failure no pipelines own the surface. It belongs to the thread that made it, so its
        // deletion is left to that thread's event loop.
        if (!pipelines) surface->deleteLater();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::HighPriority);
}

PearlPipelines::Shared PearlPipelines::state() {
    auto& shared = sharedBuild();
    std::lock_guard lock(shared.mutex);
    return shared.state;
}

std::shared_ptr<PearlPipelines> PearlPipelines::shared() {
    auto& shared = sharedBuild();
    std::lock_guard lock(shared.mutex);
    // Null both while the build is pending and after it failed; `state` tells the two apart.
    return shared.pipelines;
}

// Starts the build if nobody has, then either queues the receiver or posts the known result.
void PearlPipelines::whenBuilt(QObject* receiver, std::function<void(std::shared_ptr<PearlPipelines>)> done) {
    building();
    auto& shared = sharedBuild();
    std::unique_lock lock(shared.mutex);
    if (shared.state == Shared::pending) {
        shared.waiting.emplace_back(receiver, std::move(done));
        return;
    }
    auto pipelines = shared.pipelines;
    // The result was copied under the lock, so the delivery needs no lock.
    lock.unlock();
    deliver(receiver, std::move(done), pipelines);
}

PearlRenderer::PearlRenderer(std::shared_ptr<PearlPipelines> pipelines) : m_pipelines(std::move(pipelines)) {
    // 56 + 8 × 4 = 88 floats, which `pass` uploads as 22 four-component vectors. Both packings of
    // a frame reuse this buffer.
    m_uniforms.resize(PearlConfiguration::uniformCount);
}

// Outstanding completions are called even if the GPU has not finished, so whoever counts frames in
// flight gets them back. The GL objects are deleted only when a context is current.
PearlRenderer::~PearlRenderer() {
    if (auto* context = QOpenGLContext::currentContext()) {
        auto& gl = *context->extraFunctions();
        releaseTargets(gl);
        if (m_vertexArray) gl.glDeleteVertexArrays(1, &m_vertexArray);
        for (auto& fence : m_fences) {
            gl.glDeleteSync(GLsync(fence.sync));
            if (fence.completed) fence.completed();
        }
    } else {
        for (auto& fence : m_fences)
            if (fence.completed) fence.completed();
    }
}

std::expected<std::unique_ptr<PearlRenderer>, PearlRenderError> PearlRenderer::make(const QString& libraryURL) {
    // Compiles a separate set in the caller's context instead of waiting for the shared build.
    auto pipelines = PearlPipelines::build(libraryURL);
    if (!pipelines) return std::unexpected(pipelines.error());
    return std::make_unique<PearlRenderer>(*pipelines);
}

void PearlRenderer::releaseTargets(QOpenGLExtraFunctions& gl) {
    // Names are made and dropped in pairs, so the first speaks for both; the zeros below make a
    // second call harmless.
    if (m_targetFramebuffers[0]) gl.glDeleteFramebuffers(2, m_targetFramebuffers.data());
    if (m_targets[0]) gl.glDeleteTextures(2, m_targets.data());
    m_targets = {};
    m_targetFramebuffers = {};
    m_targetWidth = m_targetHeight = 0;
}

bool PearlRenderer::ensureTargets(QOpenGLExtraFunctions& gl, int w, int h) {
    // A frame of unchanged size reuses the pair, so textures are allocated only on the first frame
    // and on a new size.
    if (m_targets[0] && m_targetWidth == w && m_targetHeight == h) return true;
    std::array<GLuint, 2> textures{};
    std::array<GLuint, 2> framebuffers{};
    gl.glGenTextures(2, textures.data());
    gl.glGenFramebuffers(2, framebuffers.data());
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        gl.glBindTexture(GL_TEXTURE_2D, textures[i]);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(rgba16f), w, h, 0, GL_RGBA, halfFloat, nullptr);
        // Linear filtering lets the glass pass read a volume smaller than its output without hard
        // pixel steps.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping keeps samples beyond an edge from fetching colour from the opposite side.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        ok = ok && gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (!ok) {
        // The old pair stays.
        gl.glDeleteFramebuffers(2, framebuffers.data());
        gl.glDeleteTextures(2, textures.data());
        return false;
    }
    // The old pair goes only once both new framebuffers have proved complete.
    releaseTargets(gl);
    m_targets = textures;
    m_targetFramebuffers = framebuffers;
    m_targetWidth = w;
    m_targetHeight = h;
    return true;
}

void PearlRenderer::pass(QOpenGLExtraFunctions& gl, GLuint framebuffer, int w, int h, GLuint program, const float* u,
                         int vec4s, GLuint texture) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glViewport(0, 0, w, h);
    // Other drawing in this context may have left these switches on, and each of them could alter
    // or cut the picture, so every pass sets them anew.
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(framebufferSrgb);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glUseProgram(program);
    gl.glUniform4fv(gl.glGetUniformLocation(program, "u"), vec4s, u);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // One triangle of three vertices; no attributes are set up here, so an empty vertex array is
    // enough.
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    ++m_passes.count;
}

std::expected<void, PearlRenderError> PearlRenderer::encode(GLuint output, int width, int height, bool float16,
                                                            double time, const PearlConfiguration& settings,
                                                            const AudioMotion& motion, PearlRenderState state,
                                                            double age) {
    // Must come first: the code below reads `glass` without testing it and packs into a buffer
    // sized for four splats.
    if (!settings.valid()) return std::unexpected(PearlRenderError::validationMissingMandatoryProperty);
    auto* context = QOpenGLContext::currentContext();
    if (!context) return std::unexpected(PearlRenderError::featureUnsupported);
    auto& gl = *context->extraFunctions();
    // Rounded down but at least 1: a width of 301 at scale 0.5 gives 150, and a width of 1 at 0.25
    // still gives 1.
    const int w = std::max(1, int(float(width) * settings.renderScale));
    const int h = std::max(1, int(float(height) * settings.renderScale));
    if (!ensureTargets(gl, w, h)) return std::unexpected(PearlRenderError::featureUnsupported);
    // Made on the first frame, because the constructor does not require a current context.
    if (!m_vertexArray) gl.glGenVertexArrays(1, &m_vertexArray);
    gl.glBindVertexArray(m_vertexArray);
    m_passes = Passes{.offscreenWidth = w, .offscreenHeight = h};

    settings.packUniforms(m_uniforms, time, w, h, motion);
    // Packing leaves these two slots at 0, so they are written after each of the two packings.
    m_uniforms[65] = float(PearlRenderStates::rawValue(state));
    m_uniforms[66] = float(age);
    pass(gl, m_targetFramebuffers[0], w, h, m_pipelines->volume16, m_uniforms.data(), 22, 0);

    // The `sphere` view skips the blur, leaving two passes in the frame instead of four.
    if (settings.blur > 0 && settings.glass->view != GlassView::sphere) {
        // Scales the blur with the picture: scale 0.5, blur 12 and a shorter side of 1536 give 0.5
        // × 12 × 4 = 24.
        const float r = settings.renderScale * settings.blur * (float(std::min(width, height)) / 384.0f);
        m_passes.blurRadius = r;
        m_passes.horizontalStep = {1.0f / float(w), 0};
        m_passes.verticalStep = {0, 1.0f / float(h)};
        const float horizontal[4] = {1.0f / float(w), 0, r, 0};
        const float vertical[4] = {0, 1.0f / float(h), r, 0};
        // A texture cannot be read while it is drawn into, so the blur goes from target 0 to 1 and
        // back. The volume thus ends in target 0 with or without blur, where the glass pass reads
        // it.
        pass(gl, m_targetFramebuffers[1], w, h, m_pipelines->blur16, horizontal, 1, m_targets[0]);
        pass(gl, m_targetFramebuffers[0], w, h, m_pipelines->blur16, vertical, 1, m_targets[1]);
    }

    // Packed again because the glass pass works at the output's size, not at the scaled one.
    settings.packUniforms(m_uniforms, time, width, height, motion);
    m_uniforms[65] = float(PearlRenderStates::rawValue(state));
    m_uniforms[66] = float(age);
    pass(gl, output, width, height, float16 ? m_pipelines->glass16 : m_pipelines->glass8, m_uniforms.data(), 22,
         m_targets[0]);

    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    // Set after the last pass, so its signal covers the whole frame. The completion starts empty,
    // and `onCompleted` fills it in.
    m_fences.push_back({gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), {}});
    return {};
}

// Runs at once when no frame is outstanding. A second call before the next `encode` replaces the
// first completion.
void PearlRenderer::onCompleted(std::function<void()> completed) {
    if (m_fences.empty()) {
        completed();
        return;
    }
    m_fences.back().completed = std::move(completed);
}

void PearlRenderer::pollCompleted() {
    auto* context = QOpenGLContext::currentContext();
    if (!context) return;
    auto& gl = *context->extraFunctions();
    while (!m_fences.empty()) {
        // A timeout of 0 only asks and never blocks. Fences signal in the order they were set, so
        // the first unfinished one ends the loop.
        const GLenum status = gl.glClientWaitSync(GLsync(m_fences.front().sync), 0, 0);
        if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) break;
        gl.glDeleteSync(GLsync(m_fences.front().sync));
        // Taken out and removed from the queue before it is called, so a completion that comes
        // back to this renderer finds the queue in order.
        auto completed = std::move(m_fences.front().completed);
        m_fences.pop_front();
        if (completed) completed();
    }
}

// Draws one frame into a target of its own and returns the pixels, top row first and without
// padding. It blocks until the GPU is done and needs a current context.
std::expected<QByteArray, PearlRenderError> PearlRenderer::offline(int width, int height, bool float16, double time,
                                                                   const PearlConfiguration& settings,
                                                                   PearlRenderState state, double age, bool timed) {
    auto* context = QOpenGLContext::currentContext();
    if (!context || width < 1 || height < 1) return std::unexpected(PearlRenderError::featureUnsupported);
    auto& gl = *context->extraFunctions();
    GLuint texture = 0;
    GLuint framebuffer = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, float16 ? GLint(rgba16f) : GL_RGBA8, width, height, 0, GL_RGBA,
                    float16 ? halfFloat : GL_UNSIGNED_BYTE, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Every exit after this point runs it once; the default framebuffer is bound first, so the one
    // being deleted is no longer in use.
    const auto cleanup = [&] {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteTextures(1, &texture);
    };
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        cleanup();
        return std::unexpected(PearlRenderError::featureUnsupported);
    }
    // Looked up at run time; where the driver lacks it, the frame is drawn without a query and the
    // last GPU time stays as it was.
    auto getQuery = reinterpret_cast<GetQueryObjectui64v>(context->getProcAddress("glGetQueryObjectui64v"));
    GLuint query = 0;
    if (timed && getQuery) {
        gl.glGenQueries(1, &query);
        gl.glBeginQuery(timeElapsed, query);
    }
    QElapsedTimer cpu;
    cpu.start();
    const auto encoded = encode(framebuffer, width, height, float16, time, settings, AudioMotion{}, state, age);
    // Covers the encoding only, as the GPU may still be working at this point.
    if (timed) lastFrameCPUms = double(cpu.nsecsElapsed()) / 1e6;
    // Ended before the result is examined, so a failed encode leaves no query open.
    if (query) gl.glEndQuery(timeElapsed);
    if (!encoded) {
        if (query) gl.glDeleteQueries(1, &query);
        cleanup();
        return std::unexpected(encoded.error());
    }
    // Offline frames block until the GPU is done; their fence is spent here.
    gl.glFinish();
    // This can also run the completions of frames encoded earlier on this renderer.
    pollCompleted();
    if (query) {
        GLuint64 nanoseconds = 0;
        getQuery(query, queryResult, &nanoseconds);
        lastFrameGPUms = std::max(0.0, double(nanoseconds) / 1e6);
        gl.glDeleteQueries(1, &query);
    }
    const int pixelBytes = float16 ? 8 : 4;
    // Widened before multiplying, so a large picture does not overflow `int`.
    QByteArray bottomUp(qsizetype(width) * height * pixelBytes, Qt::Uninitialized);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, float16 ? GL_RGBA : bgra, float16 ? halfFloat : GL_UNSIGNED_BYTE,
                    bottomUp.data());
    cleanup();
    // GL's rows start at the bottom; callers read the top row first.
    QByteArray out(bottomUp.size(), Qt::Uninitialized);
    const qsizetype row = qsizetype(width) * pixelBytes;
    // With a height of 3, row 0 of the result comes from row 2 of the buffer.
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + qsizetype(y) * row, bottomUp.constData() + qsizetype(height - 1 - y) * row,
                    std::size_t(row));
    return out;
}

std::expected<QByteArray, PearlRenderError> PearlRenderer::frame(double time, const PearlConfiguration& settings,
                                                                 int width, int height, PearlRenderState state,
                                                                 double age) {
    // 8-bit pixels in BGRA order; being timed, it refreshes the CPU time and, where supported, the
    // GPU time.
    return offline(width, height, false, time, settings, state, age, true);
}

std::expected<std::vector<std::uint16_t>, PearlRenderError> PearlRenderer::floatFrame(
    double time, const PearlConfiguration& settings) {
    const auto bytes = offline(48, 48, true, time, settings, PearlRenderState::resting, 10, false);
    if (!bytes) return std::unexpected(bytes.error());
    // 48 × 48 pixels of four channels give 9216 half floats from 18432 bytes, still as raw 16-bit
    // patterns.
    std::vector<std::uint16_t> halves(std::size_t(bytes->size()) / 2);
    std::memcpy(halves.data(), bytes->constData(), std::size_t(bytes->size()));
    return halves;
}

}  // namespace quillora
