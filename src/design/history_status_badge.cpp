#include "design/history_status_badge.h"

#include "design/quillora_design.h"

namespace quillora {

HistoryStatusBadgeLook::HistoryStatusBadgeLook(QObject* parent) : QObject(parent) {
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, &HistoryStatusBadgeLook::lookChanged);
}

QColor HistoryStatusBadgeLook::tint(HistoryStatus::Appearance appearance, const QuilloraDesign& design) {
    switch (appearance) {
    case HistoryStatus::Appearance::neutral: return design.secondary();
    case HistoryStatus::Appearance::active: return design.primary();
    case HistoryStatus::Appearance::success: return design.success();
    case HistoryStatus::Appearance::attention: return design.attention();
    case HistoryStatus::Appearance::failure: return design.failure();
    }
    return design.secondary();
}

QString HistoryStatusBadgeLook::title(DictationStatus state, const std::optional<QString>& text) {
    return text ? *text : HistoryStatus(state).label;
}

QString HistoryStatusBadgeLook::state() const { return DictationStatuses::rawValue(m_state); }

void HistoryStatusBadgeLook::setState(const QString& state) {
    const auto parsed = DictationStatuses::parse(state).value_or(DictationStatus::unknown);
    if (parsed == m_state) return;
    m_state = parsed;
    Q_EMIT lookChanged();
}

void HistoryStatusBadgeLook::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    Q_EMIT lookChanged();
}

QString HistoryStatusBadgeLook::title() const {
    return title(m_state, m_text.isEmpty() ? std::nullopt : std::optional<QString>(m_text));
}

QColor HistoryStatusBadgeLook::tint() const {
    return tint(HistoryStatus(m_state).appearance, *QuilloraDesign::shared());
}

}  // namespace quillora
