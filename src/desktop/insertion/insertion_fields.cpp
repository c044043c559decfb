#include "desktop/insertion/insertion_fields.h"

#include "context/contexts/sensitive_apps.h"
#include "desktop/insertion/edit_watcher.h"
#include "desktop/insertion/system_accessibility_focus.h"
#include "foundation/diagnostics.h"
#include "kit/cleanup/transcript_cleanup.h"

#include <QCoroFuture>

#include <unistd.h>

#include <limits>

namespace quillora {

namespace {

// A terminal is a text field here too; it pastes with its own keys.
const QString terminalRole = QStringLiteral("AXTerminal");
const QStringList textRoles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"), QStringLiteral("AXComboBox"),
                            terminalRole};

bool isAbsence(AXError code) { return code == AXErrorCode::noValue || code == AXErrorCode::attributeUnsupported; }

std::optional<TextRange> range(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<AXRange>()) return std::nullopt;
    const auto r = value.value<AXRange>();
    return TextRange{r.location, r.length};
}

// A selection this reader can compute with: no negative location, no overflowing end.
bool usable(const TextRange& selection) {
    return selection.location >= 0 && selection.length >= 0 &&
           selection.location <= std::numeric_limits<std::int64_t>::max() - selection.length;
}

QString destinationChanged() {
    return QStringLiteral("The destination changed. Copy this transcript when it is ready.");
}

void logCapture(const AccessibilityApplication& app, const QString& operation, AXError code) {
    qCDebug(Diagnostics::accessibility()).noquote()
        << QStringLiteral("capture app=%1 pid=%2 launch=%3 operation=%4 code=%5")
               .arg(app.bundleID)
               .arg(app.pid)
               .arg(QString::number(app.launchSeconds(), 'f', 6), operation)
               .arg(code);
}

}  // namespace

InsertionFields::InsertionFields(std::shared_ptr<AccessibilityFocusAccess> access)
    : m_access(access ? std::move(access) : std::make_shared<SystemAccessibilityFocus>()),
      m_executor(std::make_shared<SerialExecutor>("InsertionFields")) {}

bool InsertionFields::isPrivate(const InsertionTarget& target) {
    return SensitiveApps::fields().contains(target.application.bundleID) ||
           target.pasteKeys == PasteKeys::controlShiftV;
}

std::optional<std::int64_t> InsertionFields::length(const AXElement& element) {
    const auto value = m_access->attribute(element, QStringLiteral("AXNumberOfCharacters"));
    if (value.code != AXErrorCode::success || value.value.metaType() != QMetaType::fromType<qint64>())
        return std::nullopt;
    return value.value.toLongLong();
}

std::optional<TextRange> InsertionFields::selection(const AXElement& element) {
    const auto value = m_access->attribute(element, QStringLiteral("AXSelectedTextRange"));
    if (value.code != AXErrorCode::success) return std::nullopt;
    return range(value.value);
}

InsertionFieldReading::Capture InsertionFields::captureNow() {
    using Unavailable = InsertionTarget::Unavailable;
    if (!m_access->trusted()) {
        return std::unexpected(Unavailable(QStringLiteral("Accessibility permission is not available."), std::nullopt,
                                           QStringLiteral("capture"), AXErrorCode::apiDisabled));
    }
    const auto app = m_access->frontmost();
    if (!app || app->pid == qint32(::getpid())) {
        return std::unexpected(
            Unavailable(QStringLiteral("Focus a text field in another app before using the shortcut.")));
    }
    auto name = m_access->applicationName(app->pid);
    if (name.isEmpty()) name = QStringLiteral("This app");

    auto [code, element] = m_access->focused(*app, captureTimeout);
    QString operation = QStringLiteral("application.focused");
    logCapture(*app, operation, code);
    bool systemWide = false;
    if (code == AXErrorCode::noValue) {
        std::tie(code, element) = m_access->focused(std::nullopt, captureTimeout);
        operation = QStringLiteral("system-wide.focused");
        logCapture(*app, operation, code);
        systemWide = true;
    }
    if (code != AXErrorCode::success || !element) {
        if (code == AXErrorCode::success) code = AXErrorCode::noValue;
        return std::unexpected(Unavailable(
            name + QStringLiteral(" didn’t report a text field in focus. Copy this transcript when it’s ready."), app,
            operation, code));
    }
    m_access->setTimeout(*element, captureTimeout);
    qint32 pid = 0;
    const auto pidCode = m_access->pid(*element, pid);
    const auto again = m_access->frontmost();
    const QString identity =
        (systemWide ? QStringLiteral("system-wide") : QStringLiteral("application")) + QStringLiteral(".identity");
    if (pidCode != AXErrorCode::success)
        return std::unexpected(Unavailable(destinationChanged(), app, identity, pidCode));
    if (systemWide && pid != app->pid) return std::unexpected(Unavailable(destinationChanged(), app, identity));
    if (!again || !(*again == *app)) return std::unexpected(Unavailable(destinationChanged(), app, identity));

    QString role;
    std::optional<TextRange> selected;
    const QString checkSentence = QStringLiteral("Quillora couldn’t check ") + name +
                                  QStringLiteral("’s text field. Copy this transcript when it’s ready.");
    const QString protectedSentence = QStringLiteral("The focused field is protected or disabled.");
    for (const auto& attribute :
         {QStringLiteral("AXRole"), QStringLiteral("AXSubrole"), QStringLiteral("AXProtectedContent"),
          QStringLiteral("AXEnabled"), QStringLiteral("AXSelectedTextRange")}) {
        if (attribute == QStringLiteral("AXSelectedTextRange") && !textRoles.contains(role)) {
            return std::unexpected(Unavailable(name + QStringLiteral(" didn’t report a text field in focus."), app));
        }
        const auto value = m_access->attribute(*element, attribute);
        if (value.code != AXErrorCode::success && !isAbsence(value.code)) {
            return std::unexpected(Unavailable(checkSentence, app, QStringLiteral("element.") + attribute, value.code));
        }
        if (value.code != AXErrorCode::success) continue;
        const auto& v = value.value;
        if (attribute == QStringLiteral("AXRole") && v.metaType() == QMetaType::fromType<QString>())
            role = v.toString();
        if (attribute == QStringLiteral("AXSubrole") && v.metaType() == QMetaType::fromType<QString>() &&
            v.toString() == QStringLiteral("AXSecureTextField"))
            return std::unexpected(Unavailable(protectedSentence, app));
        if (attribute == QStringLiteral("AXProtectedContent") && v.metaType() == QMetaType::fromType<bool>() &&
            v.toBool())
            return std::unexpected(Unavailable(protectedSentence, app));
        if (attribute == QStringLiteral("AXEnabled") && v.metaType() == QMetaType::fromType<bool>() && !v.toBool())
            return std::unexpected(Unavailable(protectedSentence, app));
        if (attribute == QStringLiteral("AXSelectedTextRange")) selected = range(v);
    }
    const auto third = m_access->frontmost();
    if (!m_access->trusted() || !third || !(*third == *app))
        return std::unexpected(Unavailable(destinationChanged(), app));
    return InsertionTarget(*app, *element, selected,
                           role == terminalRole ? PasteKeys::controlShiftV : PasteKeys::controlV);
}

FieldCheck InsertionFields::checkNow(const InsertionTarget& target) {
    auto captured = captureNow();
    if (!captured) return FieldCheck::unavailable(captured.error());
    if (!(captured->application == target.application)) return FieldCheck::moved(FieldCheck::Move::application);
    if (!(captured->field.element == target.field.element)) return FieldCheck::moved(FieldCheck::Move::field);
    if (target.selection && captured->selection != target.selection)
        return FieldCheck::moved(FieldCheck::Move::selection);
    return FieldCheck::focused({length(captured->field.element), captured->selection});
}

QString InsertionFields::fittedNow(const QString& text, const InsertionTarget& target, const LanguageRules& rules) {
    if (isPrivate(target)) return text;
    if (!target.selection || !usable(*target.selection)) return text;
    const auto location = target.selection->location;
    auto before = m_access->string(target.field.element, std::max<std::int64_t>(0, location - fittingBefore), location);
    if (!before) return text;
    const auto end = location + target.selection->length;
    const auto after = m_access->string(target.field.element, end, end + 1).value_or(QString());
    if (location <= fittingBefore) before->prepend(u'\n');
    return TranscriptCleanup::fitted(text, *before, after, rules);
}

std::optional<FieldState> InsertionFields::stateNow(const InsertionTarget& target) {
    auto element = target.field.element;
    m_access->setTimeout(element, quickTimeout);
    FieldState state{length(element), selection(element)};
    if (!state.length && !state.selection) return std::nullopt;
    return state;
}

std::optional<EditWatcherAnchors> InsertionFields::anchorsNow(const InsertionTarget& target) {
    if (isPrivate(target)) return std::nullopt;
    auto element = target.field.element;
    m_access->setTimeout(element, quickTimeout);
    const auto selected = selection(element);
    const auto count = selected ? length(element) : std::nullopt;
    if (!selected || !count || !usable(*selected)) {
        qCInfo(Diagnostics::accessibility()) << "edit watch: the field's selection or length can't be read";
        return std::nullopt;
    }
    const auto location = selected->location;
    const auto before = m_access->string(element, std::max<std::int64_t>(0, location - anchorLength), location);
    const auto end = location + selected->length;
    const auto after = m_access->string(element, end, std::max(end, std::min(end + anchorLength, *count)));
    if (!before || !after) {
        qCInfo(Diagnostics::accessibility()) << "edit watch: the field's text can't be read by range";
        return std::nullopt;
    }
    return EditWatcherAnchors{*before, *after, location};
}

std::optional<QString> InsertionFields::textNow(const InsertionTarget& target, std::int64_t location,
                                                std::int64_t spanLength, std::int64_t slack) {
    if (location < 0 || spanLength < 0 || slack < 0 ||
        location > std::numeric_limits<std::int64_t>::max() / 2 - spanLength - slack)
        return std::nullopt;
    auto element = target.field.element;
    m_access->setTimeout(element, quickTimeout);
    const auto count = length(element);
    if (count) {
        const auto from = std::max<std::int64_t>(0, location - slack);
        const auto to = std::min(location + spanLength + slack, *count);
        // A field that shrank past the span's start has no range around it to read.
        if (to >= from) {
            if (auto text = m_access->string(element, from, to)) return text;
        }
        if (*count > wholeValueLimit) return std::nullopt;
    }
    // The whole value, which the attribute itself reads only up to a bounded length.
    const auto value = m_access->attribute(element, QStringLiteral("AXValue"));
    if (value.code != AXErrorCode::success || value.value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return value.value.toString();
}

bool InsertionFields::isFocusedNow(const InsertionTarget& target) {
    const auto [code, element] = m_access->focused(target.application, quickTimeout);
    if (code != AXErrorCode::success || !element) return false;
    return *element == target.field.element;
}

QCoro::Task<InsertionFieldReading::Capture> InsertionFields::capture() {
    auto future = m_executor->submit([this] { return captureNow(); });
    co_return co_await future;
}

QCoro::Task<FieldCheck> InsertionFields::check(InsertionTarget target) {
    auto future = m_executor->submit([this, target] { return checkNow(target); });
    co_return co_await future;
}

QCoro::Task<QString> InsertionFields::fitted(QString text, InsertionTarget target, LanguageRules rules) {
    auto future = m_executor->submit([this, text, target, rules] { return fittedNow(text, target, rules); });
    co_return co_await future;
}

QCoro::Task<std::optional<FieldState>> InsertionFields::state(InsertionTarget target) {
    auto future = m_executor->submit([this, target] { return stateNow(target); });
    co_return co_await future;
}

QCoro::Task<std::optional<EditWatcherAnchors>> InsertionFields::anchors(InsertionTarget target) {
    auto future = m_executor->submit([this, target] { return anchorsNow(target); });
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> InsertionFields::text(InsertionTarget target, std::int64_t location,
                                                          std::int64_t spanLength, std::int64_t slack) {
    auto future = m_executor->submit(
        [this, target, location, spanLength, slack] { return textNow(target, location, spanLength, slack); });
    co_return co_await future;
}

QCoro::Task<bool> InsertionFields::isFocused(InsertionTarget target) {
    auto future = m_executor->submit([this, target] { return isFocusedNow(target); });
    co_return co_await future;
}

QCoro::Task<bool> InsertionFields::observe(InsertionTarget target, std::shared_ptr<EditObservation> observation) {
    auto future = m_executor->submit([target, observation] { return observation->observe(target); });
    co_return co_await future;
}

}  // namespace quillora
