#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QString>

#include <memory>

namespace quillora::test {

// A GL context made current on an offscreen surface of the test's X server, for code that draws
// without a window. Software rendering (Mesa llvmpipe) is asked for before the first context.
class OffscreenGL {
public:
    OffscreenGL() {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        m_surface.create();
        m_context.setShareContext(QOpenGLContext::globalShareContext());
        m_ok = m_context.create() && m_context.makeCurrent(&m_surface);
    }
    ~OffscreenGL() {
        if (m_ok) m_context.doneCurrent();
    }
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] QOpenGLContext& context() { return m_context; }
    // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    [[nodiscard]] QString renderer() {
        if (!m_ok) return {};
        return QString::fromLatin1(reinterpret_cast<const char*>(m_context.functions()->glGetString(GL_RENDERER)));
    }

private:
    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    bool m_ok = false;
};

}  // namespace quillora::test
