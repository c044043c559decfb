#include "kit/history/cleanup_step.h"

#include <QStringList>

#include <array>

namespace quillora {

namespace {

struct StepRow {
    CleanupStep step;
    const char* raw;
    const char* label;
};

constexpr std::array<StepRow, 3> stepRows{{
    {CleanupStep::simple, "simple", "Simple"},
    {CleanupStep::localModel, "localModel", "Local model"},
    {CleanupStep::layout, "layout", "Layout"},
}};

std::optional<CleanupStep> stepNamed(const QString& text, bool byLabel) {
    for (const auto& row : stepRows)
        if (text == QLatin1String(byLabel ? row.label : row.raw)) return row.step;
    return std::nullopt;
}

std::optional<std::vector<CleanupStep>> stepsOf(const QStringList& pieces, bool byLabel) {
    std::vector<CleanupStep> steps;
    for (const auto& piece : pieces) {
        const auto step = stepNamed(piece, byLabel);
        if (!step) return std::nullopt;
        steps.push_back(*step);
    }
    return steps;
}

}  // namespace

QString cleanupStepRawValue(CleanupStep step) { return QLatin1String(stepRows[static_cast<int>(step)].raw); }
QString cleanupStepLabel(CleanupStep step) { return QLatin1String(stepRows[static_cast<int>(step)].label); }

namespace CleanupSteps {

std::optional<QString> stored(const std::vector<CleanupStep>& steps) {
    if (steps.empty()) return std::nullopt;
    QStringList raws;
    for (const auto step : steps) raws << cleanupStepRawValue(step);
    return raws.join(u'+');
}

std::optional<std::vector<CleanupStep>> steps(const QString& text) {
    const QStringList raws = text.split(u'+', Qt::SkipEmptyParts);
    if (!raws.isEmpty())
        if (auto steps = stepsOf(raws, false)) return steps;
    return stepsOf(text.split(QStringLiteral(", ")), true);
}

}  // namespace CleanupSteps

QString writingSourceRawValue(WritingSource source) {
    switch (source) {
    case WritingSource::chosen: return QStringLiteral("chosen");
    case WritingSource::rule: return QStringLiteral("rule");
    case WritingSource::model: return QStringLiteral("model");
    case WritingSource::fallback: return QStringLiteral("default");
    }
    return {};
}

std::optional<WritingSource> writingSourceFrom(const QString& raw) {
    for (const auto source :
         {WritingSource::chosen, WritingSource::rule, WritingSource::model, WritingSource::fallback})
        if (writingSourceRawValue(source) == raw) return source;
    return std::nullopt;
}

}  // namespace quillora
