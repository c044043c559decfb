#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillora::test {

// A clipboard manager, a real second X client on a connection and a thread of its own.
// - `saves`, `refuses`, `neverAnswers`: it owns CLIPBOARD_MANAGER and, asked for SAVE_TARGETS,
//   reads TARGETS and then every format from the clipboard's owner before it answers (or
//   refuses, or never answers), as a desktop's manager does when an application quits.
// - `reowns`: as xfce4-clipman and parcellite do, it takes the clipboard over as soon as anyone
//   else takes it, with the text it read from that owner, and puts its last text back when the
//   clipboard is left without an owner.
// - `keepsLastText`: as xfce4-clipman does as it comes, it owns CLIPBOARD_MANAGER but never answers
//   SAVE_TARGETS, reads the text of each new owner without taking the clipboard, and puts the last
//   text back when the clipboard is left without an owner.
class ClipboardManagerFixture {
public:
    enum class Mode { saves, refuses, neverAnswers, reowns, keepsLastText };

    explicit ClipboardManagerFixture(Mode mode);
    ~ClipboardManagerFixture();
    ClipboardManagerFixture(const ClipboardManagerFixture&) = delete;
    ClipboardManagerFixture& operator=(const ClipboardManagerFixture&) = delete;

    // What SAVE_TARGETS read of a format.
    [[nodiscard]] std::optional<QByteArray> saved(const std::string& format) const;
    // `reowns`, `keepsLastText`: how often it took the clipboard over, and the text it then holds.
    [[nodiscard]] int takeovers() const { return m_takeovers.load(); }
    [[nodiscard]] bool ownsClipboard() const;
    [[nodiscard]] QByteArray heldText() const;

private:
    xcb_atom_t atom(const char* name);
    std::string name(xcb_atom_t of);
    xcb_generic_event_t* next(std::chrono::milliseconds wait);
    std::optional<QByteArray> fetch(xcb_atom_t target);
    void save();
    void answer(const xcb_selection_request_event_t& request);
    void take(const QByteArray& text);
    void serve();

    Mode m_mode;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    std::uint8_t m_xfixesEvent = 0;
    xcb_atom_t m_manager = XCB_NONE, m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_saveTargets = XCB_NONE,
               m_property = XCB_NONE, m_utf8 = XCB_NONE, m_plain = XCB_NONE, m_plainUtf8 = XCB_NONE,
               m_string = XCB_NONE;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_takeovers = 0;
    std::atomic<bool> m_owns = false;
    mutable std::mutex m_mutex;
    std::map<std::string, QByteArray> m_saved;
    QByteArray m_held;
    std::thread m_thread;
};

}  // namespace quillora::test
