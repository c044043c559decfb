/*
 * Turns a notices document into a list of maps that QML can show. The constructor loads the
 * built-in document, and setting another source takes the same path: read the bytes, decode them
 * as UTF-8, parse them into blocks, then flatten each block to strings. A failure to open or
 * decode ends as an empty list, not as an error.
 */
#include "app/pages/settings/acknowledgements_view_backend.h"

#include <QDesktopServices>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <QVariantMap>

namespace quillora {

namespace {

QString kindName(NoticeBlock::Kind kind) {
    switch (kind) {
    case NoticeBlock::Kind::heading: return QStringLiteral("heading");
    case NoticeBlock::Kind::subheading: return QStringLiteral("subheading");
    case NoticeBlock::Kind::paragraph: return QStringLiteral("paragraph");
    case NoticeBlock::Kind::package: return QStringLiteral("package");
    case NoticeBlock::Kind::text: return QStringLiteral("text");
    }
    return {};
}

}  // namespace

AcknowledgementsViewBackend::AcknowledgementsViewBackend(QObject* parent) : QObject(parent) { setSource(document); }

void AcknowledgementsViewBackend::setSource(const QString& source) {
    m_source = source;
    m_blocks.clear();
    for (const NoticeBlock& block : read(source)) {
        const auto link = block.link();
        m_blocks << QVariantMap{{QStringLiteral("kind"), kindName(block.kind)},
                                {QStringLiteral("text"), block.text},
                                {QStringLiteral("version"), block.version},
                                {QStringLiteral("license"), block.license},
                                {QStringLiteral("link"), link ? link->toString() : QString()}};
    }
    Q_EMIT blocksChanged();
}

QList<NoticeBlock> AcknowledgementsViewBackend::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // The decoder converts only when its result becomes a QString, so this check must come after
    // that line. One invalid byte sequence rejects the whole document.
    if (decoder.hasError()) return {};
    return NoticeBlock::parse(text);
}

// Builds a package block just to apply the same link rule as the list does; a string that yields
// no link opens nothing and returns false.
bool AcknowledgementsViewBackend::open(const QString& link) {
    const auto url = NoticeBlock::package({}, {}, {}, link).link();
    return url && QDesktopServices::openUrl(*url);
}

}  // namespace quillora
