#include "context/contexts_model.h"

namespace quillora {

void ContextsModel::setNeedsLanguageModel(bool needs) {
    if (needs == m_needsLanguageModel) return;
    m_needsLanguageModel = needs;
    Q_EMIT needsLanguageModelChanged();
    if (languageModelUseChanged) languageModelUseChanged();
}

}  // namespace quillora
