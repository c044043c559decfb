#include "context/contexts/applicability.h"

namespace quillora {

Applicability Context::applicability() const {
    Applicability summary;
    summary.isFallback = defaultID == QStringLiteral("generic");
    for (const auto& rule : rules) {
        switch (rule.kind) {
        case Rule::Kind::app: (rule.decides ? summary.deciding : summary.suggesting).append(rule.bundleID()); break;
        case Rule::Kind::website: summary.websites.append(rule.host()); break;
        case Rule::Kind::chat:
            if (!summary.chat) summary.chat = Applicability::Chat{rule.bundleID(), rule.title()};
            break;
        case Rule::Kind::folder:
        case Rule::Kind::shownProject:
        case Rule::Kind::repository:
        case Rule::Kind::name: break;
        }
    }
    return summary;
}

}  // namespace quillora
