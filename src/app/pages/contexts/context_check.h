#pragma once

#include "context/contexts/conversation_readers.h"
#include "context/contexts/focused_window.h"
#include "desktop/accessibility/accessibility_application.h"
#include "kit/dictation/capabilities.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora {

class Defaults;
struct Pick;

// What a dictation would get in the application used last, and why: a dry run of the rule-based
// selection over one read of its window. Writes nothing.
class ContextCheck {
public:
    enum class Kind { unreadable, found, noPreviousApp };

    struct Line {
        QString group;
        QString name;
        QString why;

        friend bool operator==(const Line&, const Line&) = default;
    };

    // The window and conversation reads and the application names; tests script them.
    struct Readers {
        std::function<QCoro::Task<std::optional<FocusedWindow>>(qint32 pid, QString bundleID)> window;
        std::function<QCoro::Task<std::optional<QStringList>>(ConversationReaders::Reader reader, qint32 pid,
                                                              QString bundleID)>
            conversation;
        std::function<QString(qint32 pid, const QString& bundleID)> appName;

        // The Accessibility readers with a 0.1 s messaging time-out, off the main thread; password
        // managers are never read.
        [[nodiscard]] static Readers system();
    };

    [[nodiscard]] static ContextCheck unreadable(QString app) { return {Kind::unreadable, std::move(app), {}}; }
    [[nodiscard]] static ContextCheck found(QString app, QList<Line> lines) {
        return {Kind::found, std::move(app), std::move(lines)};
    }
    [[nodiscard]] static ContextCheck noPreviousApp() { return {Kind::noPreviousApp, {}, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& app() const { return m_app; }
    [[nodiscard]] const QList<Line>& lines() const { return m_lines; }
    [[nodiscard]] QString title() const;
    // The single message under the title; empty for `found`.
    [[nodiscard]] QString message() const;

    // Never fails: every path ends in one of the three results. `defaults` must outlive the run.
    static QCoro::Task<ContextCheck> run(std::optional<AccessibilityApplication> previous, const Defaults& defaults,
                                         Capabilities capabilities, Readers readers = Readers::system());

    friend bool operator==(const ContextCheck&, const ContextCheck&) = default;

private:
    ContextCheck(Kind kind, QString app, QList<Line> lines)
        : m_kind(kind), m_app(std::move(app)), m_lines(std::move(lines)) {}

    Kind m_kind;
    QString m_app;
    QList<Line> m_lines;
};

namespace ContextCheckTexts {
// The sentence explaining a pick.
[[nodiscard]] QString why(const Pick& pick, const QString& app);
}  // namespace ContextCheckTexts

}  // namespace quillora
