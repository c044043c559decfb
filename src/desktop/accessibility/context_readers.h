#pragma once

#include "context/contexts/app_project.h"
#include "context/contexts/ax_node.h"
#include "context/contexts/context_source.h"
#include "context/contexts/conversation_readers.h"
#include "context/contexts/field_text.h"
#include "context/contexts/field_window.h"
#include "context/contexts/focused_window.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "foundation/concurrency.h"
#include "kit/cleanup/hint.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class X11Workspace;

// The readers of the window a dictation aims at. Each is an actor: its reads run on a thread of
// its own, every call bounded by the messaging time-out. The entry points without a pid read the
// application in front, never this program; none reads an excluded application, and each answers
// nothing rather than failing.
namespace ContextReaders {
inline constexpr float messagingTimeout = 0.1f;
inline constexpr FieldWindow::Limits fieldLimits{500, 200, 150};
// Past this length a field whose ranges can't be read is not read through its whole value.
inline constexpr std::int64_t wholeValueLimit = 4000;
inline constexpr int messageLimit = 5;
}  // namespace ContextReaders

// The frontmost application's focused window: bundle identifier, title, document address and the
// project the application shows.
class FocusedWindowReader {
public:
    // The project name an application shows in a window, for the applications that are known.
    using ProjectName =
        std::function<std::optional<QString>(const AXNode& window, const QString& bundleID, std::stop_token stop)>;

    FocusedWindowReader(QSet<QString> excludedApps, float messagingTimeout, ProjectName appProject = AppProject::name,
                        std::shared_ptr<AccessibilityBus> bus = nullptr, X11Workspace* workspace = nullptr);
    // As the dictation and the contexts page use it: password managers excluded.
    [[nodiscard]] static std::unique_ptr<FocusedWindowReader> configured(ProjectName appProject = AppProject::name);

    // `stop` ends the walk for the project name early (the window is still answered).
    QCoro::Task<std::optional<FocusedWindow>> read(std::stop_token stop = {});
    // A known application, on the calling thread.
    [[nodiscard]] std::optional<FocusedWindow> read(qint32 pid, const QString& bundleID, std::stop_token stop = {});

private:
    QSet<QString> m_excludedApps;
    float m_messagingTimeout;
    ProjectName m_appProject;
    std::shared_ptr<AccessibilityBus> m_bus;
    X11Workspace& m_workspace;
    std::shared_ptr<SerialExecutor> m_executor;
};

// The text around the caret of the frontmost application's focused text field.
class FocusedFieldReader {
public:
    FocusedFieldReader(FieldWindow::Limits limits, QSet<QString> excludedApps, float messagingTimeout,
                       std::shared_ptr<AccessibilityBus> bus = nullptr, X11Workspace* workspace = nullptr);
    // 500 units before, 200 selected and 150 after; password managers and terminals excluded.
    [[nodiscard]] static std::unique_ptr<FocusedFieldReader> configured();

    QCoro::Task<std::optional<FieldText>> read();
    [[nodiscard]] std::optional<FieldText> readNow();

private:
    [[nodiscard]] bool isReadable(const AXElement& element) const;
    [[nodiscard]] std::optional<FieldRange> selection(const AXElement& element) const;
    [[nodiscard]] std::optional<QString> string(const AXElement& element, FieldRange range) const;

    FieldWindow::Limits m_limits;
    QSet<QString> m_excludedApps;
    float m_messagingTimeout;
    std::shared_ptr<AccessibilityBus> m_bus;
    X11Workspace& m_workspace;
    std::shared_ptr<SerialExecutor> m_executor;
};

// The last messages of the chat in the frontmost window, through a chat reader chosen for it.
class ConversationReader {
public:
    // The last `limit` messages under a window's root, as the chat reader of a kind finds them.
    using Messages = std::function<QStringList(ConversationReaders::Reader reader, const AXNode& window, int limit,
                                               std::stop_token stop)>;

    explicit ConversationReader(float messagingTimeout, std::shared_ptr<AccessibilityBus> bus = nullptr,
                                X11Workspace* workspace = nullptr, Messages messages = ConversationReaders::messages);

    // Nothing when another application than `bundleID` has come to the front since, or when
    // `stop` was requested before the read began; a stop during the read cuts the walk short.
    QCoro::Task<std::optional<QStringList>> read(ConversationReaders::Reader reader, QString bundleID,
                                                 std::stop_token stop = {});
    [[nodiscard]] std::optional<QStringList> read(ConversationReaders::Reader reader, qint32 pid,
                                                  const QString& bundleID, std::stop_token stop = {});

private:
    float m_messagingTimeout;
    Messages m_messages;
    std::shared_ptr<AccessibilityBus> m_bus;
    X11Workspace& m_workspace;
    std::shared_ptr<SerialExecutor> m_executor;
};

// The recogniser hint of the application in front: its name, read from the workspace (no
// accessibility needed, nothing excluded).
class FrontmostApp final : public ContextSource {
public:
    explicit FrontmostApp(X11Workspace* workspace = nullptr);
    QCoro::Task<QList<Hint>> hints(std::stop_token stop = {}) override;

private:
    X11Workspace* m_workspace;
};

}  // namespace quillora
