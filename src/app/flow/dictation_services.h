#pragma once

#include "app/capture/audio_capturing.h"
#include "context/contexts/context_learner.h"
#include "context/contexts/conversation_readers.h"
#include "context/contexts/field_text.h"
#include "context/contexts/focused_window.h"
#include "desktop/insertion/text_inserting.h"
#include "kit/cleanup/text_completing.h"
#include "kit/recognition/speech_recognizing.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillora {

class X11Workspace;

// The target window as the dictation reads it. Each read gives up on an application that does not
// answer within 0.1 s and answers nothing rather than failing.
class WindowReading {
public:
    virtual ~WindowReading() = default;
    virtual QCoro::Task<std::optional<FocusedWindow>> focusedWindow() = 0;
    virtual QCoro::Task<std::optional<FieldText>> fieldText() = 0;
    virtual QCoro::Task<std::optional<QStringList>> conversation(ConversationReaders::Reader reader,
                                                                 QString bundleID) = 0;
};

// Display names of running applications.
class AppNaming {
public:
    virtual ~AppNaming() = default;
    // The bundle identifier itself when no running application has a name for it.
    [[nodiscard]] virtual QString name(const QString& bundleID) const = 0;
    // The front application's name, unless it is this one or has none. Main thread.
    [[nodiscard]] virtual std::optional<QString> frontmost() const = 0;
};

// Speaks a sentence to assistive technologies.
class Announcing {
public:
    virtual ~Announcing() = default;
    virtual void announce(const QString& sentence) = 0;
};

// Everything through which a dictation reaches engines, readers and the desktop. Copying it copies
// the references, never the objects behind them.
struct DictationServices {
    std::shared_ptr<SpeechRecognizing> speech;
    std::shared_ptr<AudioCapturing> capture;
    std::shared_ptr<TextInserting> insertion;
    std::shared_ptr<WindowReading> windows;
    std::shared_ptr<AppNaming> apps;
    std::shared_ptr<Announcing> announcer;
    std::shared_ptr<TextCompleting> textModel;
    std::shared_ptr<ContextLearner> contexts;
};

// Application names from the window manager's clients and their desktop entries.
class RunningApps final : public AppNaming {
public:
    // The process-wide workspace when none is given.
    explicit RunningApps(X11Workspace* workspace = nullptr);
    [[nodiscard]] QString name(const QString& bundleID) const override;
    // The running application of this process when it has this identifier, which several Linux
    // applications share (xterm and xfce4-terminal are both the terminal); else as above.
    [[nodiscard]] QString name(qint32 pid, const QString& bundleID) const;
    [[nodiscard]] std::optional<QString> frontmost() const override;

private:
    X11Workspace* m_workspace;
};

// Sends the sentence as an AT-SPI announcement on the accessibility bus; screen readers speak it.
class VoiceOverAnnouncer final : public Announcing {
public:
    void announce(const QString& sentence) override;
};

// The system's Accessibility readers, each built for the call with a 0.1 s messaging time-out:
// password managers are never read, and neither are their fields or terminals'.
class SystemWindowReader final : public WindowReading {
public:
    QCoro::Task<std::optional<FocusedWindow>> focusedWindow() override;
    QCoro::Task<std::optional<FieldText>> fieldText() override;
    QCoro::Task<std::optional<QStringList>> conversation(ConversationReaders::Reader reader, QString bundleID) override;
};

}  // namespace quillora
