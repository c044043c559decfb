#include "app/intents/intent_failure.h"

namespace quillora {

QString IntentFailure::errorDescription() const {
    switch (m_kind) {
    case Kind::notReady: return QStringLiteral("Quillora isn’t ready: ") + m_reason + u'.';
    case Kind::busy: return QStringLiteral("Quillora is already dictating.");
    case Kind::noSuchContext: return QStringLiteral("That context no longer exists.");
    case Kind::noDictation: return QStringLiteral("There is no dictation yet.");
    }
    return {};
}

}  // namespace quillora
