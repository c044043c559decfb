#pragma once

#include "desktop/insertion/clipboard_lease.h"
#include "desktop/insertion/edit_watcher.h"
#include "desktop/insertion/paste_environment.h"
#include "desktop/insertion/text_inserting.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <stop_token>

namespace quillora {

class WorkspaceEvents;

// Work others wait for: a restore, or an insert before its hand-off. Opened once.
class InsertionGate : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::stop_source stop;
    void open() {
        if (done) return;
        done = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The paste engine of a dictation: captures the focused field at the press, and when the text is
// ready checks that the same field is still in front, lends itself the clipboard, sends Ctrl+V
// and returns; a task of its own confirms the paste and gives the clipboard back. Main thread.
class TextInsertion : public TextInserting {
public:
    enum class Obstacle {
        dictationEnded,
        secureInputOn,
        modifierStillHeld,
        accessibilityDenied,
        otherApplicationField,
        otherField,
        selectionChanged,
        focusUnreadable,
        otherApplicationInFront,
        pasteKeysNotSent,
    };
    [[nodiscard]] static QString logText(Obstacle obstacle);

    static constexpr double modifierPause = 0.05;
    static constexpr int modifierPauses = 20;

    explicit TextInsertion(PasteEnvironment environment = PasteEnvironment::system(),
                           WorkspaceEvents* workspace = nullptr);
    ~TextInsertion() override;
    TextInsertion(const TextInsertion&) = delete;
    TextInsertion& operator=(const TextInsertion&) = delete;

    std::function<void(const InsertionTarget::Unavailable&)> captureFailed;

    QCoro::Task<Destination> captureDestination() override;
    QCoro::Task<InsertionOutcome> insert(QString text, InsertionTarget target, std::optional<LanguageRules> fitting,
                                         std::function<bool()> canInsert) override;
    [[nodiscard]] const std::optional<QString>& lastPasted() const override { return m_lastPasted; }
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget target) override;
    void watchEdits(const InsertionTarget& target, const PastedSpan& span, const EditWatcherAnchors& anchors,
                    Finish finish) override;
    void stopWatchingEdits() override;
    void discardEditWatch() override;
    void restoreClipboard() override;

    void copy(const QString& text) override { copyText(text); }
    static void copyText(const QString& text);

    // For tests: whether a lease or a restore is still held.
    [[nodiscard]] bool holdsLease() const { return bool(m_pending); }
    [[nodiscard]] bool isRestoring() const { return bool(m_restoring); }
    [[nodiscard]] bool isWatching() const { return m_editWatch.has_value(); }
    [[nodiscard]] const PasteEnvironment& environment() const { return m_environment; }

private:
    using Gate = InsertionGate;
    struct Alive {};
    struct Sent {
        FieldState before;
    };

    static QCoro::Task<void> waitFor(std::shared_ptr<Gate> gate);
    QCoro::Task<std::optional<Obstacle>> obstacleBeforeBorrowing(const InsertionTarget& target,
                                                                 const std::function<bool()>& canInsert);
    QCoro::Task<std::variant<FieldState, Obstacle>> focusedField(const InsertionTarget& target);
    QCoro::Task<std::variant<FieldState, Obstacle>> sendPaste(const InsertionTarget& target,
                                                              const std::function<bool()>& canInsert);
    void logRefusal(const InsertionTarget& target, Obstacle obstacle) const;
    static QCoro::Task<void> restore(std::weak_ptr<Alive> alive, TextInsertion* self, PasteConfirmation confirmation,
                                     std::shared_ptr<ClipboardLease> lease, std::shared_ptr<Gate> gate, double bound);

    PasteEnvironment m_environment;
    WorkspaceEvents* m_workspace = nullptr;
    std::optional<QString> m_lastPasted;
    std::shared_ptr<Gate> m_restoring;
    std::shared_ptr<ClipboardLease> m_pending;
    std::shared_ptr<Gate> m_inserting;
    std::optional<std::pair<QUuid, std::shared_ptr<EditWatcher>>> m_editWatch;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
};

}  // namespace quillora
