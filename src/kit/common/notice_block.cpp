#include "kit/common/notice_block.h"

namespace quillora {

namespace {

const QString fence = QStringLiteral("```");

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmedOfBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

std::optional<NoticeBlock> tableRow(const QString& line) {
    QStringList cells;
    for (const QString& piece : line.split(QLatin1Char('|'))) {
        if (!piece.isEmpty()) cells << trimmedOfBlanks(piece);
    }
    if (cells.size() != 4) return std::nullopt;
    if (cells[0] == QLatin1String("Name") || cells[0].startsWith(QLatin1String("---"))) return std::nullopt;
    return NoticeBlock::package(cells[0], cells[1], cells[2], cells[3]);
}

}  // namespace

QList<NoticeBlock> NoticeBlock::parse(const QString& document) {
    QList<NoticeBlock> blocks;
    std::optional<QStringList> fenced;
    for (const QString& line : document.split(QLatin1Char('\n'))) {
        if (fenced) {
            if (line == fence) {
                blocks << block(fenced->join(QLatin1Char('\n')));
                fenced.reset();
            } else {
                *fenced << line;
            }
            continue;
        }
        if (line.startsWith(fence)) {
            fenced.emplace();
        } else if (line.startsWith(QLatin1String("### "))) {
            blocks << subheading(line.mid(4));
        } else if (line.startsWith(QLatin1String("## "))) {
            blocks << heading(line.mid(3));
        } else if (line.startsWith(QLatin1Char('|'))) {
            if (auto row = tableRow(line)) blocks << *row;
        } else if (line.isEmpty() || line.startsWith(QLatin1String("# ")) || line.startsWith(QLatin1String("<!--"))) {
            continue;
        } else {
            blocks << paragraph(line);
        }
    }
    return blocks;
}

std::optional<QUrl> NoticeBlock::link() const {
    if (kind != Kind::package) return std::nullopt;
    const qsizetype space = source.indexOf(QLatin1Char(' '));
    const QString word = space < 0 ? source : source.left(space);
    // A lenient parse takes a licence name such as "MIT" for a relative address.
    const QUrl url(word, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

}  // namespace quillora
