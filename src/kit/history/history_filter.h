#pragma once

#include "kit/dictation/dictation_status.h"
#include "kit/history/transcript_segment.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quillora {

// A fetch condition over history rows: SQL of a fixed shape in which every choice is a bound value.
struct HistoryPredicate {
    QString sql = QStringLiteral("1");
    std::vector<QVariant> values;  // bound in order to the "?" placeholders of `sql`
};

// Which rows a list, a count or a lookup wants.
struct HistoryFilter {
    class Project {
    public:
        enum class Case { any, unassigned, named };
        [[nodiscard]] static Project any() { return Project(Case::any, {}); }
        [[nodiscard]] static Project unassigned() { return Project(Case::unassigned, {}); }
        [[nodiscard]] static Project named(QString name) { return Project(Case::named, std::move(name)); }
        [[nodiscard]] Case kind() const { return m_case; }
        [[nodiscard]] const QString& name() const { return m_name; }
        friend bool operator==(const Project&, const Project&) = default;

    private:
        Project(Case c, QString name) : m_case(c), m_name(std::move(name)) {}
        Case m_case;
        QString m_name;
    };

    bool needsAttention = false;
    Project project = Project::any();
    std::optional<HistoryKind> kind;
    std::optional<std::set<DictationStatus>> states;

    friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;

    [[nodiscard]] static HistoryFilter all();
    [[nodiscard]] static HistoryFilter attention();
    [[nodiscard]] static const HistoryFilter& withText();
    [[nodiscard]] static HistoryFilter everything();

    // The rows that pass the filter and contain `search` (unchanged; callers trim) in their transcript,
    // original or cleaned text, ignoring case and diacritics. An empty search does not restrict.
    [[nodiscard]] HistoryPredicate predicate(const QString& search) const;
};

}  // namespace quillora
