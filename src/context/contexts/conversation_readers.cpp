#include "context/contexts/conversation_readers.h"

#include "context/contexts/conversation_walk.h"
#include "kit/common/unicode_text.h"

#include <algorithm>

namespace quillora::ConversationReaders {

namespace {

bool hasClass(const AXNode& node, const QString& name) { return node.classes().contains(name); }

bool hasClassStarting(const AXNode& node, const QString& prefix) {
    const QStringList classes = node.classes();
    return std::any_of(classes.begin(), classes.end(), [&](const QString& c) { return c.startsWith(prefix); });
}

bool hasClassContaining(const AXNode& node, const QString& part) {
    const QStringList classes = node.classes();
    return std::any_of(classes.begin(), classes.end(), [&](const QString& c) { return c.contains(part); });
}

bool hasTwoLetters(const QString& text) {
    int letters = 0;
    for (const QString& character : UnicodeText::graphemes(text)) {
        if (UnicodeText::isLetter(QStringView(character)) && ++letters == 2) return true;
    }
    return false;
}

QStringList collectTexts(ConversationWalk& walk, const AXNode& root, const ConversationWalk::Test& test) {
    QStringList texts;
    for (const auto& node : walk.all(root, test)) texts.append(UnicodeText::trimmed(walk.text(*node)));
    return texts;
}

QStringList transcriptRows(ConversationWalk& walk, const AXNode& root) {
    const auto transcript = walk.first(
        root, [](const AXNode& node) { return node.identifier() == QLatin1String("TranscriptCollectionView"); });
    QStringList rows;
    if (!transcript) return rows;
    for (const auto& row : transcript->children()) {
        QStringList parts;
        for (const auto& balloon : walk.all(
                 *row, [](const AXNode& node) { return node.identifier() == QLatin1String("CKBalloonTextView"); })) {
            parts.append(balloon->label());
        }
        rows.append(parts.join(u' '));
    }
    return rows;
}

QStringList slackMessages(ConversationWalk& walk, const AXNode& root) {
    const auto pane =
        walk.first(root, [](const AXNode& node) { return hasClass(node, QStringLiteral("p-message_pane")); });
    if (!pane) return {};
    return collectTexts(walk, *pane, [](const AXNode& node) {
        return hasClass(node, QStringLiteral("c-virtual_list__item")) &&
               !hasClassContaining(node, QStringLiteral("sticky"));
    });
}

QStringList discordMessages(ConversationWalk& walk, const AXNode& root) {
    QStringList messages;
    const auto items =
        walk.all(root, [](const AXNode& node) { return hasClassStarting(node, QStringLiteral("messageListItem")); });
    for (const auto& item : items) {
        const QStringList parts = collectTexts(
            walk, *item, [](const AXNode& node) { return hasClassStarting(node, QStringLiteral("messageContent")); });
        messages.append(parts.join(u' '));
    }
    return messages;
}

QStringList whatsappMessages(ConversationWalk& walk, const AXNode& root) {
    const auto main = walk.first(root, [](const AXNode& node) { return node.identifier() == QLatin1String("main"); });
    if (!main) return {};
    return collectTexts(walk, *main, [](const AXNode& node) { return node.role() == QLatin1String("Row"); });
}

}  // namespace

QString rawValue(Reader reader) {
    switch (reader) {
    case Reader::messages: return QStringLiteral("messages");
    case Reader::slack: return QStringLiteral("slack");
    case Reader::discord: return QStringLiteral("discord");
    case Reader::whatsapp: return QStringLiteral("whatsapp");
    case Reader::articles: return QStringLiteral("articles");
    }
    return {};
}

std::optional<Reader> readerFromRaw(const QString& raw) {
    for (const Reader reader : allReaders) {
        if (rawValue(reader) == raw) return reader;
    }
    return std::nullopt;
}

const QSet<QString>& articleApps() {
    static const QSet<QString> apps{QStringLiteral("com.hnc.Discord"),
                                    QStringLiteral("org.whispersystems.signal-desktop")};
    return apps;
}

std::optional<Reader> reader(const QString& bundleID, const std::optional<QString>& host) {
    if (bundleID == QLatin1String("com.apple.MobileSMS")) return Reader::messages;
    if (bundleID == QLatin1String("com.tinyspeck.slackmacgap")) return Reader::slack;
    if (articleApps().contains(bundleID)) return Reader::articles;
    if (host) {
        const QString discord = QString::fromUtf16(discordWebHost);
        if (*host == QString::fromUtf16(slackWebHost)) return Reader::slack;
        if (*host == discord || host->endsWith(u'.' + discord)) return Reader::discord;
        if (*host == QString::fromUtf16(whatsappWebHost)) return Reader::whatsapp;
    }
    return std::nullopt;
}

QStringList messages(Reader reader, const AXNode& root, int limit, std::stop_token stop) {
    ConversationWalk walk(ConversationWalk::budget, std::move(stop));
    QStringList found;
    switch (reader) {
    case Reader::messages: found = transcriptRows(walk, root); break;
    case Reader::slack: found = slackMessages(walk, root); break;
    case Reader::discord: found = discordMessages(walk, root); break;
    case Reader::whatsapp: found = whatsappMessages(walk, root); break;
    case Reader::articles:
        found = collectTexts(walk, root,
                             [](const AXNode& node) { return node.subrole() == QLatin1String("DocumentArticle"); });
        break;
    }
    QStringList kept;
    for (const QString& message : found) {
        if (hasTwoLetters(message)) kept.append(message);
    }
    const qsizetype count = std::min<qsizetype>(std::max(limit, 0), kept.size());
    return kept.mid(kept.size() - count);
}

}  // namespace quillora::ConversationReaders
