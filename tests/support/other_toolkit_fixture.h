#pragma once

#include "support/accessibility_fixture.h"
#include "support/command_child.h"

#include <QProcess>
#include <QString>

#include <xcb/xcb.h>

namespace quillora::test {

// A text field of another toolkit on the fixture's accessibility bus, which counts its text in
// characters where Qt counts UTF-16 units, as GTK applications (mousepad, gedit) do. Its window
// belongs to "Plain Notes" (desktop entry "plain-notes").
class OtherToolkitApp {
public:
    explicit OtherToolkitApp(AccessibilityFixture& fixture);
    ~OtherToolkitApp();
    OtherToolkitApp(const OtherToolkitApp&) = delete;
    OtherToolkitApp& operator=(const OtherToolkitApp&) = delete;

    [[nodiscard]] bool isRunning() const { return m_window != 0; }
    [[nodiscard]] qint64 pid() const { return m_child.processId(); }

    // Puts its window in front; the field always has the focus inside it.
    void focus();
    bool setText(const QString& text);
    // The caret, in characters.
    bool setCaret(qint64 characters);
    // Inserts at the caret, as a paste would.
    bool type(const QString& text);
    struct Value {
        QString text;
        qint64 caret = 0;  // in characters
    };
    Value value();

private:
    QByteArray send(const QByteArray& command);

    AccessibilityFixture& m_fixture;
    CommandChild m_child;
    xcb_window_t m_window = 0;
};

}  // namespace quillora::test
