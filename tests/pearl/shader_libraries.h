#pragma once

#include "pearl/pearl_renderer.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace quillora::test {

// A shader library made in `folder` from the application's own functions, for a test about the
// glass one: copied from `glass`, or left out when that is empty. False when a copy failed.
inline bool writeGlassLibrary(const QString& folder, const QString& glass = {}) {
    const QDir target(folder);
    const auto file = [](const char* function) { return QLatin1String(function) + QStringLiteral(".glsl"); };
    for (const char* function :
         {PearlPipelines::vertexFunction, PearlPipelines::volumeFunction, PearlPipelines::blurFunction}) {
        if (!QFile::copy(PearlPipelines::defaultLibrary() + QLatin1Char('/') + file(function),
                         target.filePath(file(function))))
            return false;
    }
    return glass.isEmpty() || QFile::copy(glass, target.filePath(file(PearlPipelines::glassFunction)));
}

}  // namespace quillora::test
