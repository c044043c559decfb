#pragma once

#include "context/contexts/context.h"
#include "context/contexts/selection.h"
#include "context/contexts/situation.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillora {

// The deterministic rules that pick a dictation's contexts from its situation. Each rule looks only
// at the contexts of its own group, in list order. Pure.
namespace ContextRules {

// The writing style: a website rule, else a deciding app rule, else a single suggesting one, else
// the generic style as the fallback. Never empty.
[[nodiscard]] Pick writing(const std::optional<Situation>& situation, const QList<Context>& contexts,
                           const Context& generic);
// The project: by folder, by the name the app shows, by repository, by a part of the web address,
// then by the window title; the first step with exactly one match decides.
[[nodiscard]] std::optional<Pick> project(const Situation& situation, const QList<Context>& contexts);
// The chat: the first chat rule naming the application and the exact window title.
[[nodiscard]] std::optional<Pick> chat(const Situation& situation, const QList<Context>& contexts);

// Whether `word` (trimmed of spaces and tabs) occurs in `text`, ignoring case, with no letter or
// number of any script touching it. An empty word never matches.
[[nodiscard]] bool contains(const QString& text, const QString& word);

// The values of a context's folder rules, in rule order.
[[nodiscard]] QStringList folders(const Context& context);
// The stored path of the context's first repository rule that the web address lies in.
[[nodiscard]] std::optional<QString> repository(const Context& context, const QUrl& address);

}  // namespace ContextRules

}  // namespace quillora
