// A Qt Widgets application for the accessibility tests, driven one command a line on stdin and
// answering one line on stdout: a line edit, a text area, a password field, a button and a
// terminal.
#include "support/command_lines.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <iostream>
#include <string>

namespace {

QByteArray encoded(const QString& text) { return text.toUtf8().toPercentEncoding(); }

QString decoded(const QByteArray& text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text)); }

// Announces formats of which some can't be produced ("!" in the command).
class TestMimeData : public QMimeData {
public:
    QStringList announced;
    QStringList broken;
    [[nodiscard]] QStringList formats() const override { return announced; }
    [[nodiscard]] bool hasFormat(const QString& format) const override { return announced.contains(format); }

protected:
    [[nodiscard]] QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (broken.contains(format)) return {};
        return QMimeData::retrieveData(format, type);
    }
};

// A terminal as a VTE terminal shows itself: the AT-SPI role terminal with its text, pasting with
// Ctrl+Shift+V at its cursor, the end; Ctrl+V is a key for the program in it and inserts nothing.
// Its selection is the mouse's, apart from the cursor, and a paste leaves it.
class Terminal : public QPlainTextEdit {
public:
    int selectionStart = 0;
    int selectionEnd = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier)) {
            if (event->modifiers() & Qt::ShiftModifier) {
                moveCursor(QTextCursor::End);
                insertPlainText(QGuiApplication::clipboard()->text());
            }
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TerminalAccessible(Terminal* terminal) : QAccessibleWidget(terminal, QAccessible::Terminal) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    [[nodiscard]] QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.multiLine = true;
        return state;
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && selectionCount() > 0) {
            *start = edit()->selectionStart;
            *end = edit()->selectionEnd;
        }
    }
    [[nodiscard]] int selectionCount() const override { return edit()->selectionEnd > edit()->selectionStart ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->selectionStart = edit()->selectionEnd = 0; }
    void setSelection(int, int start, int end) override {
        edit()->selectionStart = start;
        edit()->selectionEnd = end;
    }
    [[nodiscard]] int cursorPosition() const override { return edit()->textCursor().position(); }
    void setCursorPosition(int position) override {
        auto cursor = edit()->textCursor();
        cursor.setPosition(position);
        edit()->setTextCursor(cursor);
    }
    [[nodiscard]] QString text(int start, int end) const override {
        const auto all = edit()->toPlainText();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    [[nodiscard]] int characterCount() const override { return int(edit()->toPlainText().size()); }
    [[nodiscard]] QRect characterRect(int) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    [[nodiscard]] QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    [[nodiscard]] Terminal* edit() const { return static_cast<Terminal*>(widget()); }
};

QAccessibleInterface* terminalFactory(const QString&, QObject* object) {
    if (auto* terminal = dynamic_cast<Terminal*>(object)) return new TerminalAccessible(terminal);
    return nullptr;
}

struct App {
    QWidget window;
    QLineEdit* line = nullptr;
    QTextEdit* area = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* button = nullptr;
    Terminal* terminal = nullptr;
    QTextEdit* nested = nullptr;

    QWidget* widget(const QByteArray& name) {
        if (name == "line") return line;
        if (name == "area") return area;
        if (name == "password") return password;
        if (name == "button") return button;
        // Made at its first use, so the window's other tests see the widgets they always saw.
        if (name == "terminal") {
            if (!terminal) {
                terminal = new Terminal;
                terminal->setAccessibleName(QStringLiteral("terminal"));
                window.layout()->addWidget(terminal);
            }
            return terminal;
        }
        if (name == "nested") return nested;
        return nullptr;
    }

    QByteArray handle(const QList<QByteArray>& words) {
        if (words.isEmpty()) return "error";
        const auto& command = words[0];
        auto* w = words.size() > 1 ? widget(words[1]) : nullptr;
        if (command == "focus" && w) {
            window.activateWindow();
            w->setFocus(Qt::OtherFocusReason);
            return "ok";
        }
        if (command == "text" && w && words.size() > 2) {
            const auto text = decoded(words[2]);
            if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(text);
            if (w == area) area->setPlainText(text);
            if (w == terminal) {
                terminal->setPlainText(text);
                terminal->moveCursor(QTextCursor::End);
            }
            return "ok";
        }
        if (command == "select" && w && words.size() > 3) {
            const int start = words[2].toInt();
            const int length = words[3].toInt();
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                if (length == 0)
                    edit->setCursorPosition(start);
                else
                    edit->setSelection(start, length);
            }
            if (w == area) {
                auto cursor = area->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                area->setTextCursor(cursor);
            }
            if (w == terminal) {
                terminal->selectionStart = start;
                terminal->selectionEnd = start + length;
            }
            return "ok";
        }
        // Types at the caret, replacing the selection, as a user's keys would.
        if (command == "type" && w && words.size() > 2) {
            const auto text = decoded(words[2]);
            if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->insert(text);
            if (w == area) area->textCursor().insertText(text);
            return "ok";
        }
        if (command == "print" && w) {
            QString value;
            int start = 0, length = 0;
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                value = edit->text();
                start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
                length = int(edit->selectedText().size());
            }
            if (w == terminal) {
                value = terminal->toPlainText();
                start = terminal->selectionStart;
                length = terminal->selectionEnd - terminal->selectionStart;
            }
            if (w == area) {
                value = area->toPlainText();
                const auto cursor = area->textCursor();
                start = cursor.selectionStart();
                length = cursor.selectionEnd() - cursor.selectionStart();
            }
            return "value " + (value.isEmpty() ? QByteArray("-") : encoded(value)) + ' ' + QByteArray::number(start) +
                   ' ' + QByteArray::number(length);
        }
        if (command == "title" && words.size() > 1) {
            window.setWindowTitle(decoded(words[1]));
            return "ok";
        }
        // project <button> <choice>: a row of a button and, after it, a pop-up list showing one
        // choice, as agent apps show their session and project.
        if (command == "project" && words.size() > 2) {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->addWidget(new QPushButton(decoded(words[1])));
            auto* choice = new QComboBox;
            choice->addItem(decoded(words[2]));
            rowLayout->addWidget(choice);
            window.layout()->addWidget(row);
            return "ok";
        }
        // sidebar: a list with a current item, as a sidebar shows one, and a text area ("nested")
        // three containers deep, as in docks and splitters. Qt reports the list's current item
        // focused whether the list has the focus or not.
        if (command == "sidebar" && !nested) {
            auto* list = new QListWidget;
            list->addItems({QStringLiteral("Inbox"), QStringLiteral("Drafts")});
            list->setCurrentRow(1);
            window.layout()->addWidget(list);
            QWidget* outer = new QWidget;
            QWidget* parent = outer;
            for (int depth = 0; depth < 2; ++depth) {
                auto* inner = new QWidget;
                (new QVBoxLayout(parent))->addWidget(inner);
                parent = inner;
            }
            nested = new QTextEdit;
            nested->setAccessibleName(QStringLiteral("nested"));
            (new QVBoxLayout(parent))->addWidget(nested);
            window.layout()->addWidget(outer);
            return "ok";
        }
        // clip <format>=<hex>|!|#<size> …: owns the clipboard with these formats.
        if (command == "clip") {
            auto* data = new TestMimeData;
            for (qsizetype i = 1; i < words.size(); ++i) {
                const auto at = words[i].indexOf('=');
                if (at < 0) continue;
                const auto format = decoded(words[i].left(at));
                const auto value = words[i].mid(at + 1);
                data->announced.append(format);
                if (value == "!") {
                    data->broken.append(format);
                } else if (value.startsWith('#')) {
                    data->setData(format, QByteArray(value.mid(1).toLongLong(), 'x'));
                } else {
                    data->setData(format, QByteArray::fromHex(value));
                }
            }
            QGuiApplication::clipboard()->setMimeData(data);
            return "ok";
        }
        // The clipboard as this application sees it: <format>=<hex> … in the offered order.
        if (command == "printclip") {
            QByteArray out = "clip";
            if (const auto* data = QGuiApplication::clipboard()->mimeData()) {
                for (const auto& format : data->formats()) {
                    out += ' ' + encoded(format) + '=' + data->data(format).toHex();
                }
            }
            return out;
        }
        if (command == "quit") {
            QCoreApplication::quit();
            return "ok";
        }
        return "error";
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    QAccessible::installFactory(terminalFactory);
    QApplication::setApplicationName(QStringLiteral("quillora-test-app"));
    App app;
    app.window.setWindowTitle(QStringLiteral("Test Notes"));
    auto* layout = new QVBoxLayout(&app.window);
    app.line = new QLineEdit;
    app.line->setAccessibleName(QStringLiteral("line"));
    app.area = new QTextEdit;
    app.area->setAccessibleName(QStringLiteral("area"));
    app.password = new QLineEdit;
    app.password->setEchoMode(QLineEdit::Password);
    app.password->setAccessibleName(QStringLiteral("password"));
    app.button = new QPushButton(QStringLiteral("Send"));
    for (auto* w : {static_cast<QWidget*>(app.line), static_cast<QWidget*>(app.area),
                    static_cast<QWidget*>(app.password), static_cast<QWidget*>(app.button)}) {
        layout->addWidget(w);
    }
    app.window.resize(400, 300);
    app.window.show();

    quillora::test::CommandLines commands([&](const QList<QByteArray>& words) { return app.handle(words); });
    QTimer::singleShot(
        0, [&] { quillora::test::CommandLines::write("ready " + QByteArray::number(quint64(app.window.winId()))); });
    return QApplication::exec();
}
