// The contexts, the learner's records and the dictations' situations are stored JSON another build
// or the user may have changed: damaged, each reads as values or as nothing, and never crashes.

#include "context/contexts/context_store.h"
#include "context/contexts/situation.h"
#include "context/learning/learner_state.h"
#include "foundation/defaults.h"
#include "learning/stored_learner_state.h"
#include "support/mutations.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

const test::Mutate json = [](test::Mutator& m, const std::string& text) { return m.json(text); };

// Has settling write a valid list into empty defaults and uses that as the text to damage. There
// is no expectation on the outcome of a damaged list; the test is that loading, lookups, settling
// and saving all run to their end.
TEST(StoredContextsMutation, DamagedContextListsLoadAsValuesOrRefuseToBeWrittenBack) {
    const auto settled = Defaults::inMemory();
    ContextStore::settle(*settled);
    const auto stored = settled->dataValue(ContextStore::key);
    ASSERT_TRUE(stored && !stored->isEmpty());
    test::forEachMutation(
        stored->toStdString(), json,
        [&](const std::string& bytes) {
            // Fresh defaults for each mutation keep one damaged list from affecting the next.
            const auto defaults = Defaults::inMemory();
            defaults->set(ContextStore::schemaKey, ContextStore::schema);
            defaults->set(ContextStore::key, QByteArray::fromStdString(bytes));
            // Loaded before settling touches the defaults, so the later save starts from what was
            // read out of the damaged bytes.
            ContextStore store(*defaults);
            for (const Context& context : store.contexts) (void)store[context.id];
            (void)store.generic();
            ContextStore::settle(*defaults);
            (void)store.save(*defaults);
        },
        test::mutationCount(300));
}

// Decodes damaged records and discards the results, as either a value or nothing is acceptable.
TEST(StoredContextsMutation, DamagedLearnerRecordsAndSituationsReadAsValuesOrNothing) {
    test::forEachMutation(
        test::storedLearnerState, json,
        [](const std::string& bytes) { (void)LearnerState::decoded(QByteArray::fromStdString(bytes)); },
        test::mutationCount(500));
    // The address has an escaped space, a query and a fragment, so damage can reach each of these
    // parts.
    const std::string situation =
        R"({"bundleID":"org.kde.kate","title":"Notes","address":"https://example.com/a%20b?q=1#top","shownProject":"Atlas"})";
    test::forEachMutation(
        situation, json, [](const std::string& bytes) { (void)Situation::fromJSON(QByteArray::fromStdString(bytes)); },
        test::mutationCount(500));
}

}  // namespace
}  // namespace quillora
