#include "kit/models/model_weights.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace quillora::ModelWeights {

ModelResult<void> readAhead(const QString& folder, std::stop_token stop) {
    QStringList weights;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.endsWith(QLatin1String(".safetensors")) && name.size() > 12) weights << path;
    }
    std::unique_ptr<char[]> block;
    for (const QString& path : weights) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            return std::unexpected(
                FileError{QFileInfo::exists(path) ? FileError::Code::other : FileError::Code::readNoSuchFile,
                          file.errorString()});
        }
        if (!block) block.reset(new char[readAheadBlock]);
        for (;;) {
            const qint64 count = file.read(block.get(), readAheadBlock);
            if (count < 0) return std::unexpected(FileError{FileError::Code::other, file.errorString()});
            if (count == 0) break;
            if (stop.stop_requested()) return std::unexpected(Cancellation{});
        }
    }
    return {};
}

}  // namespace quillora::ModelWeights
