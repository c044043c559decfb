#pragma once

#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "kit/dictation/language.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillora {

struct Situation;
struct Selection;

// Project and chat contexts learned from where the user dictates, and the language of a chat.
// Each operation changes the store it is given; the contexts model saves it.
namespace ContextLearning {

// A sighting's key and the project context a second sighting adds.
struct Sighting {
    QString key;
    Context context;
};

// Expires old sightings, then adds a chat context for a chat-message dictation that matched no
// chat, and a project context for a project seen twice within `retention` seconds. Returns the
// contexts added, the chat first.
QList<Context> learn(ContextStore& store, const Situation& situation, const Selection& selection,
                     const QString& appName, double retention, const QDateTime& now);
// Whether the chat context's language changed.
bool learnLanguage(const Language& language, const QUuid& chat, ContextStore& store);

// A shown project name wins over a repository page's address; a title alone gives none.
[[nodiscard]] std::optional<Sighting> sightedProject(const Situation& situation);
// The conversation's name in a window title, or none.
[[nodiscard]] std::optional<QString> chatName(const QString& title, const QString& appName);
// Lower-case hosts whose addresses name a repository in their first two path components: the
// hosts whose review pages the code-review writing style recognises.
[[nodiscard]] const QStringList& repositoryHosts();

}  // namespace ContextLearning

}  // namespace quillora
