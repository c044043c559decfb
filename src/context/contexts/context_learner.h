#pragma once

#include "context/contexts/context.h"
#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "kit/dictation/language.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quillora {

// What a dictation teaches the contexts: detected projects, sightings of projects and chats, and
// the language spoken into a chat. Main thread; the contexts model is its one implementation.
class ContextLearner {
public:
    virtual ~ContextLearner() = default;
    virtual void detected(const QUuid& id, const QString& app) = 0;
    // The contexts added.
    virtual QList<Context> learn(const Situation& situation, const Selection& selection, const QString& appName) = 0;
    virtual void learnLanguage(const Language& language, const QUuid& chat) = 0;
};

}  // namespace quillora
