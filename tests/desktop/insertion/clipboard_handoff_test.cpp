#include "desktop/insertion/clipboard_handoff.h"

#include "support/async_test.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The smallest clipboard manager, on a connection and a thread of its own: it owns
// CLIPBOARD_MANAGER and, asked for SAVE_TARGETS, reads TARGETS and then every format from the
// clipboard's owner before it answers, as a desktop's clipboard manager does.
class TinyClipboardManager {
public:
    enum class Mode { saves, refuses, neverAnswers };

    explicit TinyClipboardManager(Mode mode) : m_mode(mode) {
        m_connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_manager = atom("CLIPBOARD_MANAGER");
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_saveTargets = atom("SAVE_TARGETS");
        m_property = atom("TINY_MANAGER_DATA");
        xcb_set_selection_owner(m_connection, m_window, m_manager, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_thread = std::thread([this] { serve(); });
    }
    ~TinyClipboardManager() {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }

    [[nodiscard]] std::optional<QByteArray> saved(const std::string& format) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_saved.find(format);
        return found == m_saved.end() ? std::nullopt : std::optional(found->second);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
        free(reply);
        return found;
    }
    std::string name(xcb_atom_t of) {
        auto* reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, of), nullptr);
        std::string text =
            reply ? std::string(xcb_get_atom_name_name(reply), std::size_t(xcb_get_atom_name_name_length(reply))) : "";
        free(reply);
        return text;
    }
    // The next event, or none after a short wait, so the thread can stop.
    xcb_generic_event_t* next(std::chrono::milliseconds wait) {
        if (auto* event = xcb_poll_for_event(m_connection)) return event;
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&descriptor, 1, int(wait.count()));
        return xcb_poll_for_event(m_connection);
    }
    // Converts the clipboard to a target and reads what its owner wrote.
    std::optional<QByteArray> fetch(xcb_atom_t target) {
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto* event = next(20ms);
            if (!event) continue;
            const bool notified = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            const bool got = notified && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
            free(event);
            if (!notified) continue;
            if (!got) return std::nullopt;
            auto* reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                nullptr);
            if (!reply) return std::nullopt;
            QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
            free(reply);
            return bytes;
        }
        return std::nullopt;
    }
    void save() {
        const auto targets = fetch(m_targets);
        if (!targets) return;
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targets->constData());
        for (std::size_t i = 0; i < std::size_t(targets->size()) / sizeof(xcb_atom_t); ++i) {
            const std::string format = name(atoms[i]);
            if (format == "TARGETS" || format == "MULTIPLE" || format == "TIMESTAMP" || format == "SAVE_TARGETS")
                continue;
            if (auto bytes = fetch(atoms[i])) {
                std::lock_guard lock(m_mutex);
                m_saved[format] = *bytes;
            }
        }
    }
    void serve() {
        while (!m_stop) {
            auto* event = next(20ms);
            if (!event) continue;
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                if (request.selection == m_manager && request.target == m_saveTargets && m_mode != Mode::neverAnswers) {
                    if (m_mode == Mode::saves) save();
                    xcb_selection_notify_event_t notify{};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.time = request.time;
                    notify.requestor = request.requestor;
                    notify.selection = request.selection;
                    notify.target = request.target;
                    notify.property = m_mode == Mode::saves ? request.property : xcb_atom_t(XCB_NONE);
                    // Sent events are 32 bytes long, more than this one's fields.
                    char sent[32] = {};
                    std::memcpy(sent, &notify, sizeof notify);
                    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, sent);
                    xcb_flush(m_connection);
                }
            }
            free(event);
        }
    }

    Mode m_mode;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE, m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_saveTargets = XCB_NONE,
               m_property = XCB_NONE;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::map<std::string, QByteArray> m_saved;
    std::thread m_thread;
};

ClipboardHandoff::Outcome handOff(std::chrono::milliseconds timeout) {
    std::optional<ClipboardHandoff::Outcome> outcome;
    EXPECT_TRUE(test::runTask(ClipboardHandoff::handOff(timeout), outcome).finished);
    return outcome.value_or(ClipboardHandoff::Outcome::unavailable);
}

void own(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("application/x-quillora-test"), QByteArray("\x01\x02", 2));
    QGuiApplication::clipboard()->setMimeData(mime);
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
}

TEST(ClipboardHandoff, TheManagerReadsEveryFormatOfTheClipboardWeOwnBeforeItAnswers) {
    TinyClipboardManager manager(TinyClipboardManager::Mode::saves);
    own(QStringLiteral("kept after quitting"));
    EXPECT_EQ(handOff(5s), ClipboardHandoff::Outcome::saved);
    EXPECT_EQ(manager.saved("UTF8_STRING"), QByteArray("kept after quitting"));
    EXPECT_EQ(manager.saved("application/x-quillora-test"), QByteArray("\x01\x02", 2));
}

TEST(ClipboardHandoff, EachOtherEndIsToldApartAndNoneOutlastsTheTimeOut) {
    using Mode = TinyClipboardManager::Mode;
    using Outcome = ClipboardHandoff::Outcome;
    struct Case {
        const char* name;
        std::optional<Mode> manager;
        bool owned;
        Outcome expected;
    };
    const Case cases[] = {
        {"a manager that can't save", Mode::refuses, true, Outcome::refused},
        {"a manager that never answers", Mode::neverAnswers, true, Outcome::timedOut},
        {"no manager", std::nullopt, true, Outcome::noManager},
        {"a clipboard that isn't ours", Mode::saves, false, Outcome::notOwned},
    };
    for (const auto& c : cases) {
        std::optional<TinyClipboardManager> manager;
        if (c.manager) manager.emplace(*c.manager);
        if (c.owned)
            own(QStringLiteral("text"));
        else
            QGuiApplication::clipboard()->clear();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(handOff(300ms), c.expected) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << c.name;
        if (manager) {
            EXPECT_FALSE(manager->saved("UTF8_STRING")) << c.name;
        }
    }
}

}  // namespace
}  // namespace quillora
