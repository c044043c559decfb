#pragma once

#include "desktop/insertion/accessibility_focus_access.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace quillora::test {

// Another application's answers, scripted: the front application (one answer per question, the
// last repeating), the focused elements, attributes and the field's text.
class ScriptedFocus : public AccessibilityFocusAccess {
public:
    static inline const AXElement field{QStringLiteral(":1.5"), QStringLiteral("/field")};
    static AccessibilityApplication notes() {
        return {4242, QDateTime::fromSecsSinceEpoch(1700000000), QStringLiteral("org.example.Notes")};
    }

    ScriptedFocus() {
        fronts = {notes()};
        attributes[QStringLiteral("AXRole")] = {AXErrorCode::success, QStringLiteral("AXTextField")};
        attributes[QStringLiteral("AXSubrole")] = {AXErrorCode::noValue, {}};
        attributes[QStringLiteral("AXProtectedContent")] = {AXErrorCode::attributeUnsupported, {}};
        attributes[QStringLiteral("AXEnabled")] = {AXErrorCode::success, true};
        setSelection(2, 0);
    }

    void setSelection(std::int64_t location, std::int64_t length) {
        attributes[QStringLiteral("AXSelectedTextRange")] = {AXErrorCode::success,
                                                             QVariant::fromValue(AXRange{location, length})};
    }
    void setText(const QString& value) {
        text = value;
        attributes[QStringLiteral("AXNumberOfCharacters")] = {AXErrorCode::success,
                                                              QVariant::fromValue(qint64(value.size()))};
        attributes[QStringLiteral("AXValue")] = {AXErrorCode::success, value};
    }

    bool isTrusted = true;
    std::vector<std::optional<AccessibilityApplication>> fronts;
    std::pair<AXError, std::optional<AXElement>> applicationFocus{AXErrorCode::success, field};
    std::pair<AXError, std::optional<AXElement>> systemFocus{AXErrorCode::noValue, std::nullopt};
    qint32 elementPid = 4242;
    AXError pidCode = AXErrorCode::success;
    std::map<QString, AXValue> attributes;
    QString text;
    bool rangeReadsFail = false;
    QString name = QStringLiteral("Notes");

    // What was asked, for the checks of what is never read.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<QString> reads;
    int focusQueries = 0;

    bool trusted() const override { return isTrusted; }
    std::optional<AccessibilityApplication> frontmost() override {
        std::lock_guard lock(m_mutex);
        auto front = fronts.front();
        if (fronts.size() > 1) fronts.erase(fronts.begin());
        return front;
    }
    std::pair<AXError, std::optional<AXElement>> focused(const std::optional<AccessibilityApplication>& app,
                                                         float) override {
        ++focusQueries;
        return app ? applicationFocus : systemFocus;
    }
    std::optional<QString> string(const AXElement&, std::int64_t lower, std::int64_t upper) override {
        if (upper <= lower) return QString();
        ranges.emplace_back(lower, upper);
        if (rangeReadsFail || upper > text.size()) return std::nullopt;
        return text.mid(lower, upper - lower);
    }
    AXValue attribute(const AXElement&, const QString& attribute) override {
        reads.push_back(attribute);
        const auto it = attributes.find(attribute);
        return it == attributes.end() ? AXValue{AXErrorCode::attributeUnsupported, {}} : it->second;
    }
    AXError pid(const AXElement&, qint32& pid) override {
        pid = elementPid;
        return pidCode;
    }
    void setTimeout(AXElement& element, float seconds) override { element.timeout = seconds; }
    QString applicationName(qint32) override { return name; }

private:
    std::mutex m_mutex;
};

}  // namespace quillora::test
