#include "foundation/byte_count.h"

#include <QLocale>

namespace quillora {

QString fileByteCount(std::int64_t bytes) {
    const QLocale locale = QLocale::system();
    if (bytes < 1000) return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    const int precision = bytes < 1'000'000 ? 0 : (bytes < 1'000'000'000 ? 1 : 2);
    return locale.formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
}

}  // namespace quillora
