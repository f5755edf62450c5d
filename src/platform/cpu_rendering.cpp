#include "platform/cpu_rendering.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace klarinto {

std::optional<QByteArray> openGlRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

bool isCpuRenderer(QByteArrayView renderer)
{
    const QByteArray name = renderer.toByteArray().toLower();
    // A GPU's name may carry "LLVM" too (radeonsi compiles its shaders with it): only the
    // rasterisers' own names count.
    for (const char *cpu : {"llvmpipe", "softpipe", "software rasterizer"})
        if (name.contains(cpu)) return true;
    return false;
}

} // namespace klarinto
