#include "kit/history/history_filter.h"

#include "foundation/json_writer.h"

namespace quillora {

HistoryFilter HistoryFilter::all() { return {false, Project::any(), HistoryKind::dictation, std::nullopt}; }
HistoryFilter HistoryFilter::attention() { return {true, Project::any(), HistoryKind::dictation, std::nullopt}; }
HistoryFilter HistoryFilter::everything() { return {false, Project::any(), std::nullopt, std::nullopt}; }

const HistoryFilter& HistoryFilter::withText() {
    static const HistoryFilter filter{
        false, Project::any(), HistoryKind::dictation,
        std::set<DictationStatus>(DictationStatuses::withText.begin(), DictationStatuses::withText.end())};
    return filter;
}

HistoryPredicate HistoryFilter::predicate(const QString& search) const {
    bool statusTest = true;
    std::vector<DictationStatus> allowed;
    for (const auto status : DictationStatuses::allCases) {
        const bool attentionOk = !needsAttention || DictationStatuses::needsAttention(status);
        const bool statesOk = !states || states->contains(status);
        if (!states && !needsAttention) statusTest = false;
        if (attentionOk && statesOk) allowed.push_back(status);
    }
    auto raws = JsonValue::array();
    for (const auto status : allowed) raws.append(DictationStatuses::rawValue(status));

    const QString needle = search.isNull() ? QStringLiteral("") : search;
    const bool projectTest = project.kind() != Project::Case::any;
    const bool unassigned = project.kind() == Project::Case::unassigned;
    const QString projectName = project.name().isNull() ? QStringLiteral("") : project.name();
    const QString kindRaw = kind ? historyKindRawValue(*kind) : QStringLiteral("");

    // Always the same statement: the filter's choices only enter as bound values.
    HistoryPredicate predicate;
    predicate.sql = QStringLiteral(
        "(? = '' OR quillora_contains(transcript, ?) OR quillora_contains(originalTranscript, ?) "
        "OR quillora_contains(cleanedTranscript, ?)) "
        "AND (? OR status IN (SELECT value FROM json_each(?))) "
        "AND (? OR (CASE WHEN ? THEN project IS NULL ELSE project = ? END)) "
        "AND (? OR kind = ?)");
    predicate.values = {
        needle,       needle,
        needle,       needle,
        !statusTest,  QString::fromUtf8(writeJson(raws)),
        !projectTest, unassigned,
        projectName,  !kind.has_value(),
        kindRaw,
    };
    return predicate;
}

}  // namespace quillora
