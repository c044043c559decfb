#include "desktop/insertion/text_insertion.h"

#include "desktop/x11/workspace_events.h"
#include "foundation/diagnostics.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>

namespace quillora {

namespace {

using Kind = DictationNote::Reason::Kind;

bool onlyWhitespace(const QString& text) {
    for (const QChar c : text) {
        if (!c.isSpace()) return false;
    }
    return true;
}

}  // namespace

QString TextInsertion::logText(Obstacle obstacle) {
    switch (obstacle) {
    case Obstacle::dictationEnded: return QStringLiteral("the dictation ended");
    case Obstacle::secureInputOn: return QStringLiteral("secure input is on");
    case Obstacle::modifierStillHeld: return QStringLiteral("a modifier key is still held");
    case Obstacle::accessibilityDenied: return QStringLiteral("Accessibility isn't allowed");
    case Obstacle::otherApplicationField: return QStringLiteral("another app's field is focused");
    case Obstacle::otherField: return QStringLiteral("another field is focused");
    case Obstacle::selectionChanged: return QStringLiteral("the selection changed");
    case Obstacle::focusUnreadable: return QStringLiteral("the focus couldn't be read");
    case Obstacle::otherApplicationInFront: return QStringLiteral("another app is in front");
    case Obstacle::pasteKeysNotSent: return QStringLiteral("the paste keys couldn't be sent");
    }
    return {};
}

TextInsertion::TextInsertion(PasteEnvironment environment, WorkspaceEvents* workspace)
    : m_environment(std::move(environment)), m_workspace(workspace) {}

TextInsertion::~TextInsertion() {
    if (m_restoring) m_restoring->stop.request_stop();
    if (m_editWatch) {
        auto watcher = m_editWatch->second;
        m_editWatch.reset();
        watcher.reset();
    }
}

QCoro::Task<void> TextInsertion::waitFor(std::shared_ptr<Gate> gate) {
    if (!gate || gate->done) co_return;
    co_await qCoro(gate.get(), &InsertionGate::opened);
}

QCoro::Task<TextInserting::Destination> TextInsertion::captureDestination() {
    auto captured = co_await m_environment.fields->capture();
    if (captured) co_return Destination(std::move(*captured));
    if (captureFailed) captureFailed(captured.error());
    co_return std::unexpected(PasteUnavailable{DictationNote::Reason::described(captured.error().errorDescription())});
}

QCoro::Task<std::variant<FieldState, TextInsertion::Obstacle>> TextInsertion::focusedField(
    const InsertionTarget& target) {
    const auto check = co_await m_environment.fields->check(target);
    if (const auto* focused = std::get_if<FieldCheck::Focused>(&check.verdict)) co_return focused->state;
    if (const auto* move = std::get_if<FieldCheck::Move>(&check.verdict)) {
        switch (*move) {
        case FieldCheck::Move::application: co_return Obstacle::otherApplicationField;
        case FieldCheck::Move::field: co_return Obstacle::otherField;
        case FieldCheck::Move::selection: co_return Obstacle::selectionChanged;
        }
    }
    const auto& unavailable = std::get<InsertionTarget::Unavailable>(check.verdict);
    if (captureFailed) captureFailed(unavailable);
    co_return Obstacle::focusUnreadable;
}

QCoro::Task<std::optional<TextInsertion::Obstacle>> TextInsertion::obstacleBeforeBorrowing(
    const InsertionTarget& target, const std::function<bool()>& canInsert) {
    for (int pause = 0; pause < modifierPauses && m_environment.modifiersHeld(); ++pause) {
        (void)co_await m_environment.clock.sleepAsync(UptimeClock::Duration(modifierPause));
    }
    if (!canInsert()) co_return Obstacle::dictationEnded;
    if (m_environment.secureInput()) co_return Obstacle::secureInputOn;
    if (m_environment.modifiersHeld()) co_return Obstacle::modifierStillHeld;
    if (!m_environment.trusted()) co_return Obstacle::accessibilityDenied;
    const auto field = co_await focusedField(target);
    if (const auto* obstacle = std::get_if<Obstacle>(&field)) co_return *obstacle;
    co_return std::nullopt;
}

QCoro::Task<std::variant<FieldState, TextInsertion::Obstacle>> TextInsertion::sendPaste(
    const InsertionTarget& target, const std::function<bool()>& canInsert) {
    if (!canInsert()) co_return Obstacle::dictationEnded;
    const auto field = co_await focusedField(target);
    if (std::holds_alternative<Obstacle>(field)) co_return field;
    if (!canInsert()) co_return Obstacle::dictationEnded;
    if (m_environment.secureInput()) co_return Obstacle::secureInputOn;
    if (m_environment.modifiersHeld()) co_return Obstacle::modifierStillHeld;
    const auto front = m_environment.frontmost();
    if (!front || !(*front == target.application)) co_return Obstacle::otherApplicationInFront;
    if (!m_environment.postPaste(target.pasteKeys)) co_return Obstacle::pasteKeysNotSent;
    co_return field;
}

void TextInsertion::logRefusal(const InsertionTarget& target, Obstacle obstacle) const {
    qCInfo(Diagnostics::accessibility()).noquote()
        << QStringLiteral("paste refused app=%1: %2").arg(target.application.bundleID, logText(obstacle));
}

QCoro::Task<InsertionOutcome> TextInsertion::insert(QString text, InsertionTarget target,
                                                    std::optional<LanguageRules> fitting,
                                                    std::function<bool()> canInsert) {
    if (onlyWhitespace(text)) co_return InsertionOutcome::copyRequired(Kind::nothingToPaste);

    // One insert at a time up to its hand-off: a second one placed before the first's lease
    // exists would save the first transcript as the user's clipboard.
    while (m_inserting && !m_inserting->done) {
        auto gate = m_inserting;
        co_await waitFor(gate);
    }
    auto gate = std::make_shared<Gate>();
    m_inserting = gate;
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->open(); }
    } opener{gate};

    while (m_restoring && !m_restoring->done) {
        auto restoring = m_restoring;
        co_await waitFor(restoring);
    }

    if (const auto obstacle = co_await obstacleBeforeBorrowing(target, canInsert)) {
        logRefusal(target, *obstacle);
        co_return InsertionOutcome::copyRequired(Kind::focusChanged);
    }

    auto made = ClipboardLease::make(m_environment.pasteboard);
    if (!made) co_return InsertionOutcome::copyRequired(Kind::clipboardNotPreserved);
    std::shared_ptr<ClipboardLease> lease = std::move(*made);

    QString placed = text;
    if (fitting) placed = co_await m_environment.fields->fitted(text, target, *fitting);

    if (!lease->place(placed)) co_return InsertionOutcome::copyRequired(Kind::clipboardChanged);

    const auto sent = co_await sendPaste(target, canInsert);
    if (const auto* obstacle = std::get_if<Obstacle>(&sent)) {
        lease->restoreIfUnchanged();
        logRefusal(target, *obstacle);
        co_return InsertionOutcome::copyRequired(Kind::destinationChanged);
    }

    m_lastPasted = placed;
    m_pending = lease;
    PasteConfirmation confirmation{target,
                                   std::get<FieldState>(sent),
                                   std::int64_t(placed.size()),
                                   m_environment.confirmation,
                                   m_environment.fields,
                                   m_environment.clock,
                                   std::nullopt};
    confirmation.measureUnified(placed);
    auto restoring = std::make_shared<Gate>();
    m_restoring = restoring;
    restore(m_alive, this, std::move(confirmation), lease, restoring, m_environment.confirmation.bound);
    co_return InsertionOutcome::pasteSent();
}

QCoro::Task<void> TextInsertion::restore(std::weak_ptr<Alive> alive, TextInsertion* self,
                                         PasteConfirmation confirmation, std::shared_ptr<ClipboardLease> lease,
                                         std::shared_ptr<Gate> gate, double bound) {
    const bool confirmed = co_await confirmation.wait(gate->stop.get_token());
    if (gate->stop.stop_requested()) {
        gate->open();
        co_return;
    }
    if (!confirmed) {
        qCInfo(Diagnostics::accessibility()).noquote()
            << QStringLiteral(
                   "paste unconfirmed; the clipboard is given back after %1 s if it still holds the transcript")
                   .arg(QString::number(bound, 'f', 0));
    }
    lease->restoreIfUnchanged();
    // The lease has decided; holding it longer would only keep the saved clipboard in memory.
    if (!alive.expired()) {
        if (self->m_pending == lease) self->m_pending.reset();
        if (self->m_restoring == gate) self->m_restoring.reset();
    }
    gate->open();
}

void TextInsertion::restoreClipboard() {
    if (m_restoring) {
        m_restoring->stop.request_stop();
        m_restoring.reset();
    }
    if (m_pending) {
        m_pending->restoreIfUnchanged();
        m_pending.reset();
    }
}

void TextInsertion::copyText(const QString& text) {
    auto* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(text);
}

QCoro::Task<std::optional<EditWatcherAnchors>> TextInsertion::anchors(InsertionTarget target) {
    co_return co_await m_environment.fields->anchors(std::move(target));
}

void TextInsertion::watchEdits(const InsertionTarget& target, const PastedSpan& span, const EditWatcherAnchors& anchors,
                               Finish finish) {
    if (m_editWatch) {
        auto running = m_editWatch->second;
        running->stop();
    }
    const auto token = QUuid::createUuid();
    std::weak_ptr<Alive> alive = m_alive;
    auto watcher = EditWatcher::make(
        target, span, anchors.location, m_environment.fields,
        [this, alive, token, finish = std::move(finish)](std::optional<QString> result) {
            if (alive.expired()) return;
            if (!m_editWatch || m_editWatch->first != token) return;
            m_editWatch.reset();
            finish(std::move(result));
        },
        m_workspace);
    if (!watcher) {
        m_editWatch.reset();
        return;
    }
    m_editWatch = std::pair{token, std::move(watcher)};
}

void TextInsertion::stopWatchingEdits() {
    if (!m_editWatch) return;
    auto watcher = m_editWatch->second;
    watcher->stop();
}

void TextInsertion::discardEditWatch() {
    if (!m_editWatch) return;
    auto watcher = std::move(m_editWatch->second);
    m_editWatch.reset();
    watcher->stop();
}

}  // namespace quillora
