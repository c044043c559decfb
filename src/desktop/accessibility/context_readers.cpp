#include "desktop/accessibility/context_readers.h"

#include "context/contexts/context_gathering.h"
#include "context/contexts/sensitive_apps.h"
#include "desktop/accessibility/ax_attributes.h"
#include "desktop/accessibility/ax_support.h"
#include "desktop/accessibility/live_ax_node.h"
#include "desktop/x11/x11_workspace.h"

#include <QCoroFuture>
#include <QUrl>

namespace quillora {

namespace {

std::shared_ptr<AccessibilityBus> busOr(std::shared_ptr<AccessibilityBus> bus) {
    return bus ? std::move(bus) : AccessibilityBus::shared();
}

X11Workspace& workspaceOr(X11Workspace* workspace) { return workspace ? *workspace : X11Workspace::shared(); }

std::optional<QString> stringAttribute(const AccessibilityBus& bus, const AXElement& element, const QString& name) {
    const auto value = AXSupport::attribute(bus, element, name);
    if (!value || value->metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    return value->toString();
}

// The focused window of an application, else its main one, with the time-out set on it.
std::optional<AXElement> window(const AccessibilityBus& bus, qint32 pid, float timeout) {
    const auto app = AXSupport::application(bus, pid, timeout);
    if (!app) return std::nullopt;
    auto found = AXSupport::element(bus, *app, QStringLiteral("AXFocusedWindow"));
    if (!found) found = AXSupport::element(bus, *app, QStringLiteral("AXMainWindow"));
    if (!found) return std::nullopt;
    found->timeout = timeout;
    return found;
}

}  // namespace

FocusedWindowReader::FocusedWindowReader(QSet<QString> excludedApps, float messagingTimeout, ProjectName appProject,
                                         std::shared_ptr<AccessibilityBus> bus, X11Workspace* workspace)
    : m_excludedApps(std::move(excludedApps)),
      m_messagingTimeout(messagingTimeout),
      m_appProject(std::move(appProject)),
      m_bus(busOr(std::move(bus))),
      m_workspace(workspaceOr(workspace)),
      m_executor(std::make_shared<SerialExecutor>("FocusedWindowReader")) {}

std::unique_ptr<FocusedWindowReader> FocusedWindowReader::configured(ProjectName appProject) {
    return std::make_unique<FocusedWindowReader>(SensitiveApps::secret(), ContextReaders::messagingTimeout,
                                                 std::move(appProject));
}

std::optional<FocusedWindow> FocusedWindowReader::read(qint32 pid, const QString& bundleID, std::stop_token stop) {
    if (!m_bus->isTrusted() || m_excludedApps.contains(bundleID)) return std::nullopt;
    const auto found = window(*m_bus, pid, m_messagingTimeout);
    if (!found) return std::nullopt;
    FocusedWindow result;
    result.bundleID = bundleID;
    result.title = stringAttribute(*m_bus, *found, QStringLiteral("AXTitle")).value_or(QString());
    if (const auto address = stringAttribute(*m_bus, *found, QStringLiteral("AXDocument"))) {
        const QUrl url(*address, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) result.document = url;
    }
    if (m_appProject) result.appProject = m_appProject(LiveAXNode(m_bus, *found), bundleID, std::move(stop));
    return result;
}

QCoro::Task<std::optional<FocusedWindow>> FocusedWindowReader::read(std::stop_token stop) {
    auto future = m_executor->submit([this, stop]() -> std::optional<FocusedWindow> {
        const auto front = AXSupport::frontmostApp(m_excludedApps, *m_bus, m_workspace);
        if (!front) return std::nullopt;
        return read(front->pid, front->bundleID, stop);
    });
    co_return co_await future;
}

FocusedFieldReader::FocusedFieldReader(FieldWindow::Limits limits, QSet<QString> excludedApps, float messagingTimeout,
                                       std::shared_ptr<AccessibilityBus> bus, X11Workspace* workspace)
    : m_limits(limits),
      m_excludedApps(std::move(excludedApps)),
      m_messagingTimeout(messagingTimeout),
      m_bus(busOr(std::move(bus))),
      m_workspace(workspaceOr(workspace)),
      m_executor(std::make_shared<SerialExecutor>("FocusedFieldReader")) {}

std::unique_ptr<FocusedFieldReader> FocusedFieldReader::configured() {
    return std::make_unique<FocusedFieldReader>(ContextReaders::fieldLimits, SensitiveApps::fields(),
                                                ContextReaders::messagingTimeout);
}

bool FocusedFieldReader::isReadable(const AXElement& element) const {
    static const QStringList roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                   QStringLiteral("AXComboBox")};
    if (!roles.contains(stringAttribute(*m_bus, element, QStringLiteral("AXRole")).value_or(QString()))) return false;
    if (stringAttribute(*m_bus, element, QStringLiteral("AXSubrole")) == QStringLiteral("AXSecureTextField"))
        return false;
    const auto protectedContent = AXSupport::attribute(*m_bus, element, QStringLiteral("AXProtectedContent"));
    return !(protectedContent && protectedContent->metaType() == QMetaType::fromType<bool>() &&
             protectedContent->toBool());
}

std::optional<FieldRange> FocusedFieldReader::selection(const AXElement& element) const {
    const auto value = AXSupport::attribute(*m_bus, element, QStringLiteral("AXSelectedTextRange"));
    if (!value || value->metaType() != QMetaType::fromType<AXRange>()) return std::nullopt;
    const auto range = value->value<AXRange>();
    return FieldRange{range.location, range.location + range.length};
}

std::optional<QString> FocusedFieldReader::string(const AXElement& element, FieldRange range) const {
    if (range.isEmpty()) return QString();
    const auto value = AXAttributes::stringForRange(*m_bus, element, {range.lower, range.size()});
    if (value.code != AXErrorCode::success || value.value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return value.value.toString();
}

std::optional<FieldText> FocusedFieldReader::readNow() {
    const auto front = AXSupport::frontmostApp(m_excludedApps, *m_bus, m_workspace);
    if (!front) return std::nullopt;
    const auto app = AXSupport::application(*m_bus, front->pid, m_messagingTimeout);
    if (!app) return std::nullopt;
    auto field = AXSupport::element(*m_bus, *app, QStringLiteral("AXFocusedUIElement"));
    if (!field) return std::nullopt;
    field->timeout = m_messagingTimeout;
    if (!isReadable(*field)) return std::nullopt;
    const auto selected = selection(*field);
    if (!selected) return std::nullopt;
    std::optional<std::int64_t> length;
    if (const auto count = AXSupport::attribute(*m_bus, *field, QStringLiteral("AXNumberOfCharacters"));
        count && count->metaType() == QMetaType::fromType<qint64>()) {
        length = count->toLongLong();
    } else if (const auto value = stringAttribute(*m_bus, *field, QStringLiteral("AXValue"))) {
        // The value is read only up to the accessibility layer's own bound.
        length = value->size();
    }
    if (!length) return std::nullopt;
    const FieldWindow window(*selected, *length, m_limits);
    const auto before = string(*field, window.before);
    const auto middle = before ? string(*field, window.selected) : std::nullopt;
    const auto after = middle ? string(*field, window.after) : std::nullopt;
    if (after) return FieldText(window, *before, *middle, *after);
    if (*length > ContextReaders::wholeValueLimit) return std::nullopt;
    const auto value = stringAttribute(*m_bus, *field, QStringLiteral("AXValue"));
    if (!value) return std::nullopt;
    return FieldText(*value, window);
}

QCoro::Task<std::optional<FieldText>> FocusedFieldReader::read() {
    auto future = m_executor->submit([this] { return readNow(); });
    co_return co_await future;
}

ConversationReader::ConversationReader(float messagingTimeout, std::shared_ptr<AccessibilityBus> bus,
                                       X11Workspace* workspace, Messages messages)
    : m_messagingTimeout(messagingTimeout),
      m_messages(std::move(messages)),
      m_bus(busOr(std::move(bus))),
      m_workspace(workspaceOr(workspace)),
      m_executor(std::make_shared<SerialExecutor>("ConversationReader")) {}

std::optional<QStringList> ConversationReader::read(ConversationReaders::Reader reader, qint32 pid,
                                                    const QString& bundleID, std::stop_token stop) {
    if (!m_bus->isTrusted() || SensitiveApps::fields().contains(bundleID) || !m_messages) return std::nullopt;
    const auto found = window(*m_bus, pid, m_messagingTimeout);
    if (!found) return std::nullopt;
    return m_messages(reader, LiveAXNode(m_bus, *found), ContextReaders::messageLimit, std::move(stop));
}

QCoro::Task<std::optional<QStringList>> ConversationReader::read(ConversationReaders::Reader reader, QString bundleID,
                                                                 std::stop_token stop) {
    auto future = m_executor->submit([this, reader, bundleID, stop]() -> std::optional<QStringList> {
        if (stop.stop_requested()) return std::nullopt;
        const auto front = AXSupport::frontmostApp(SensitiveApps::fields(), *m_bus, m_workspace);
        if (!front || front->bundleID != bundleID) return std::nullopt;
        return read(reader, front->pid, bundleID, stop);
    });
    co_return co_await future;
}

FrontmostApp::FrontmostApp(X11Workspace* workspace) : m_workspace(workspace) {}

QCoro::Task<QList<Hint>> FrontmostApp::hints(std::stop_token) {
    const auto front = workspaceOr(m_workspace).frontmost();
    if (!front || front->name.isEmpty()) co_return QList<Hint>{};
    co_return QList<Hint>{Hint(front->name, Hint::Kind::app)};
}

ContextRecipe ContextRecipe::dictation(SettingsFunction settings, std::shared_ptr<ContextSource> nearbyText) {
    return dictation(std::move(settings), std::make_shared<FrontmostApp>(), std::move(nearbyText));
}

}  // namespace quillora
