#pragma once

#include "desktop/insertion/insertion_fields.h"
#include "scripted_focus.h"

#include <QCoroTimer>
#include <QTimer>

#include <deque>

namespace quillora::test {

// A field reader answering from a script, at once.
class ScriptedFields : public InsertionFieldReading {
public:
    std::deque<std::optional<FieldState>> states;  // one per poll; the last repeats
    std::deque<std::optional<QString>> texts;      // one per re-read; the last repeats
    bool observed = true;
    bool focused = true;
    int stateReads = 0;
    int textReads = 0;

    static InsertionTarget target() {
        return InsertionTarget(ScriptedFocus::notes(), ScriptedFocus::field, TextRange{5, 0});
    }

    QCoro::Task<Capture> capture() override { co_return target(); }
    QCoro::Task<FieldCheck> check(InsertionTarget) override { co_return FieldCheck::focused({}); }
    QCoro::Task<QString> fitted(QString text, InsertionTarget, LanguageRules) override { co_return text; }
    QCoro::Task<std::optional<FieldState>> state(InsertionTarget) override {
        ++stateReads;
        auto next = states.empty() ? std::nullopt : states.front();
        if (states.size() > 1) states.pop_front();
        co_return next;
    }
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> text(InsertionTarget, std::int64_t, std::int64_t, std::int64_t) override {
        ++textReads;
        // Answers on a later turn of the loop, as a read of another application does.
        QTimer later;
        later.setSingleShot(true);
        later.start(1);
        co_await later;
        auto next = texts.empty() ? std::nullopt : texts.front();
        if (texts.size() > 1) texts.pop_front();
        co_return next;
    }
    QCoro::Task<bool> isFocused(InsertionTarget) override { co_return focused; }
    QCoro::Task<bool> observe(InsertionTarget, std::shared_ptr<EditObservation>) override { co_return observed; }
};

}  // namespace quillora::test
