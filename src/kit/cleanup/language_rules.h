#pragma once

#include <QString>

namespace quillora {

// The text rules of one language, as far as fitting inserted text needs them.
struct LanguageRules {
    QString sentenceEnds = QStringLiteral(".!?…");
};

}  // namespace quillora
