#pragma once

#include "kit/cleanup/layout_kind.h"
#include "kit/cleanup/text_completing.h"
#include "kit/cleanup/transcript_cleaner.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace quillora {

// The texts the layout pass sends and the reading of the reply.
namespace LayoutPrompt {

[[nodiscard]] QString system(LayoutKind kind);
[[nodiscard]] QList<Exchange> examples(LayoutKind kind);
[[nodiscard]] QString wrap(const QString& text);
// The UTF-8 bytes / 2.5 × 1.3, truncated, plus 64.
[[nodiscard]] int maxTokens(const QString& text);
// The reply without its frame and with escaped line breaks made real. Never fails.
[[nodiscard]] QString laidOut(const QString& reply, const QString& input);

}  // namespace LayoutPrompt

// Breaks cleaned text into lines, paragraphs and list items with the local language model,
// accepted only when every word stays as it was.
class LayoutPass : public TranscriptCleaner {
public:
    LayoutPass(std::shared_ptr<TextCompleting> model, LayoutKind kind, QSet<Language> languages);

    using TranscriptCleaner::clean;
    [[nodiscard]] CleanupStep step() const override { return CleanupStep::layout; }
    QCoro::Task<Completion<void>> prepare() override;
    QCoro::Task<Completion<QString>> clean(QString text, Language language, std::stop_token stop) override;

    [[nodiscard]] LayoutKind kind() const { return m_kind; }

private:
    std::shared_ptr<TextCompleting> m_model;
    LayoutKind m_kind;
    QSet<Language> m_languages;
};

}  // namespace quillora
