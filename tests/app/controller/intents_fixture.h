#pragma once

#include "context/contexts_model.h"
#include "controller_fixture.h"
#include "kit/history/history_store.h"

namespace quillora::test {

// The controller as links and intents reach it, over a real history in a temporary root.
class IntentsFixture : public ControllerFixture {
protected:
    // A saved entry dated `minutesAgo` before now, recognised as `recognized` and cleaned to
    // `cleaned` (the same text when cleanup changed nothing).
    HistoryEntryPtr add(HistoryKind kind, DictationStatus status, const QString& recognized, int minutesAgo = 0,
                        const QString& cleaned = {}) {
        HistoryStore& store = *controller->historyModel().store();
        auto entry = *store.create(QUuid::createUuid(), kind);
        entry->setTimestamp(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        entry->setTranscript(recognized, cleaned.isEmpty() ? recognized : cleaned, {CleanupStep::simple}, std::nullopt);
        entry->setState(status);
        EXPECT_TRUE(store.save());
        return entry;
    }

    // A context of the group added to the stored ones, saved at once.
    Context addContext(Context::Group group, const QString& name, Effects effects = {}) {
        Context context{QUuid::createUuid(), group, name, {}, {}, effects, std::nullopt, false, std::nullopt};
        EXPECT_TRUE(controller->contexts().learned([&](ContextStore& store) {
            store.contexts.append(context);
            return true;
        }));
        return context;
    }
};

}  // namespace quillora::test
