#pragma once

#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "context/contexts/conversation_readers.h"
#include "context/contexts/field_text.h"
#include "context/contexts/focused_window.h"
#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "kit/cleanup/composer.h"
#include "kit/cleanup/everywhere.h"
#include "kit/dictation/capabilities.h"
#include "kit/dictation/found_language.h"
#include "kit/dictation/language.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillora {

class Defaults;

// The window that was read, with what was picked for it and the settings composed from that.
struct DictationResolution {
    Resolved resolved;
    Selection selection;
    std::optional<FocusedWindow> window;

    // None without a window; otherwise the window's situation, its address stripped.
    [[nodiscard]] std::optional<Situation> situation() const {
        return window ? std::optional(Situation(*window)) : std::nullopt;
    }
};

// Decides which contexts apply to one dictation and the settings it runs with. A value built per
// dictation; it reads nothing from the screen itself: the Accessibility work comes in as functions,
// called only when the capabilities allow them.
class DictationResolver {
public:
    using ReadWindow = std::function<QCoro::Task<std::optional<FocusedWindow>>()>;
    using ReadConversation = std::function<QCoro::Task<std::optional<QStringList>>(ConversationReaders::Reader)>;
    using ReadField = std::function<QCoro::Task<std::optional<FieldText>>()>;

    DictationResolver(Everywhere everywhere, ContextStore store, ContextChoices choices, Capabilities capabilities)
        : everywhere(std::move(everywhere)),
          store(std::move(store)),
          choices(std::move(choices)),
          capabilities(std::move(capabilities)) {}
    // The app-wide settings, the contexts and the menu choices as stored, in that order.
    DictationResolver(const Defaults& defaults, Capabilities capabilities);

    Everywhere everywhere;
    ContextStore store;
    ContextChoices choices;
    Capabilities capabilities;
    // A language fixed by the caller for this one dictation.
    std::optional<Language> language;

    // The context the user chose for the group, when it still exists in that group.
    [[nodiscard]] std::optional<Context> chosen(Context::Group group) const;
    [[nodiscard]] bool readsWindow() const { return capabilities.projectDetection().isAvailable(); }
    [[nodiscard]] Selection select(const std::optional<Situation>& situation) const;
    [[nodiscard]] Resolved compose(const Selection& selection, const std::optional<FoundLanguage>& found) const;
    // Whether the last applied context that sets a language asks for the conversation's, and no
    // language was fixed for the dictation.
    [[nodiscard]] bool findsLanguage(const Selection& selection) const;
    // The language the chat context remembers.
    [[nodiscard]] std::optional<Language> memory(const Selection& selection) const;
    // The conversation's language, else the chat's memory, else the text around the caret; each
    // read only when the step before found nothing and the capabilities allow it.
    [[nodiscard]] QCoro::Task<std::optional<FoundLanguage>> findLanguage(const Situation& situation,
                                                                         const Selection& selection,
                                                                         ReadConversation readConversation,
                                                                         ReadField readField) const;
    // The chosen or generic writing style; no window is read.
    [[nodiscard]] Resolved resolve() const;
    [[nodiscard]] QCoro::Task<DictationResolution> resolve(ReadWindow reading) const;
    // The app-wide settings alone, without the caller's language either.
    [[nodiscard]] Resolved withoutContexts() const;
    // Exactly these contexts, in this order, none of them counted as chosen.
    [[nodiscard]] Resolved retry(const QList<QUuid>& contexts, const std::optional<Language>& language) const;

private:
    [[nodiscard]] QList<AppliedContext> applied(const Selection& selection) const;
};

}  // namespace quillora
