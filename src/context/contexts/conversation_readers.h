#pragma once

#include "context/contexts/ax_node.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stop_token>

namespace quillora {

// Finds the last messages of the chat on screen in its window's tree, for the chat applications and
// web clients whose layout is known.
namespace ConversationReaders {

enum class Reader { messages, slack, discord, whatsapp, articles };

inline constexpr std::array<Reader, 5> allReaders{Reader::messages, Reader::slack, Reader::discord, Reader::whatsapp,
                                                  Reader::articles};

[[nodiscard]] QString rawValue(Reader reader);
[[nodiscard]] std::optional<Reader> readerFromRaw(const QString& raw);

// How many recent messages are read.
inline constexpr int messageCount = 5;

// Desktop chat applications whose messages are articles.
[[nodiscard]] const QSet<QString>& articleApps();

// The web clients, compared with the lower-cased host of the page.
inline constexpr char16_t slackWebHost[] = u"app.slack.com";
inline constexpr char16_t discordWebHost[] = u"discord.com";
inline constexpr char16_t whatsappWebHost[] = u"web.whatsapp.com";

// The reader for an application, or for a page by its lower-cased host (none for a file or no
// address); none where no reader is known.
[[nodiscard]] std::optional<Reader> reader(const QString& bundleID, const std::optional<QString>& host);

// At most `limit` message texts, the last ones in tree order, each with at least two letters. One
// budget of 5000 visited nodes serves the whole reading; `stop` is checked every 100 nodes.
[[nodiscard]] QStringList messages(Reader reader, const AXNode& root, int limit, std::stop_token stop = {});

}  // namespace ConversationReaders

}  // namespace quillora
