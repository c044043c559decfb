#pragma once

#include <QObject>

#include <functional>

namespace quillora {

// The stored contexts: the part the model duties read. Main thread.
class ContextsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsLanguageModel READ needsLanguageModel NOTIFY needsLanguageModelChanged)
public:
    explicit ContextsModel(QObject* parent = nullptr) : QObject(parent) {}

    // A stored context needs the local language model.
    [[nodiscard]] bool needsLanguageModel() const { return m_needsLanguageModel; }
    void setNeedsLanguageModel(bool needs);

    // Called when a change of the contexts may change whether the language model is used.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void needsLanguageModelChanged();

private:
    bool m_needsLanguageModel = false;
};

}  // namespace quillora
