#include "support/clipboard_manager_fixture.h"

#include <QtGlobal>

#include <poll.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillora::test {

using namespace std::chrono_literals;

ClipboardManagerFixture::ClipboardManagerFixture(Mode mode) : m_mode(mode) {
    m_connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    m_manager = atom("CLIPBOARD_MANAGER");
    m_clipboard = atom("CLIPBOARD");
    m_targets = atom("TARGETS");
    m_saveTargets = atom("SAVE_TARGETS");
    m_property = atom("TEST_MANAGER_DATA");
    m_utf8 = atom("UTF8_STRING");
    m_plain = atom("text/plain");
    m_plainUtf8 = atom("text/plain;charset=utf-8");
    m_string = atom("STRING");
    const bool watches = m_mode == Mode::reowns || m_mode == Mode::keepsLastText;
    if (watches) {
        const auto* extension = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (extension && extension->present) {
            m_xfixesEvent = extension->first_event;
            free(xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
            xcb_xfixes_select_selection_input(m_connection, m_window, m_clipboard,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    if (m_mode != Mode::reowns) xcb_set_selection_owner(m_connection, m_window, m_manager, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    m_thread = std::thread([this] { serve(); });
}

ClipboardManagerFixture::~ClipboardManagerFixture() {
    m_stop = true;
    m_thread.join();
    xcb_disconnect(m_connection);
}

std::optional<QByteArray> ClipboardManagerFixture::saved(const std::string& format) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_saved.find(format);
    return found == m_saved.end() ? std::nullopt : std::optional(found->second);
}

bool ClipboardManagerFixture::ownsClipboard() const { return m_owns.load(); }

QByteArray ClipboardManagerFixture::heldText() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

xcb_atom_t ClipboardManagerFixture::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
    free(reply);
    return found;
}

std::string ClipboardManagerFixture::name(xcb_atom_t of) {
    auto* reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, of), nullptr);
    std::string text =
        reply ? std::string(xcb_get_atom_name_name(reply), std::size_t(xcb_get_atom_name_name_length(reply))) : "";
    free(reply);
    return text;
}

// The next event, or none after a short wait, so the thread can stop.
xcb_generic_event_t* ClipboardManagerFixture::next(std::chrono::milliseconds wait) {
    if (auto* event = xcb_poll_for_event(m_connection)) return event;
    pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    ::poll(&descriptor, 1, int(wait.count()));
    return xcb_poll_for_event(m_connection);
}

// Converts the clipboard to a target and reads what its owner wrote. Requests for the clipboard
// that come meanwhile are answered, as the manager may be asked while it asks.
std::optional<QByteArray> ClipboardManagerFixture::fetch(xcb_atom_t target) {
    xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto* event = next(20ms);
        if (!event) continue;
        const auto type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        const bool notified = type == XCB_SELECTION_NOTIFY;
        const bool got = notified && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
        free(event);
        if (!notified) continue;
        if (!got) return std::nullopt;
        auto* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        if (!reply) return std::nullopt;
        QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        free(reply);
        return bytes;
    }
    return std::nullopt;
}

void ClipboardManagerFixture::save() {
    const auto targets = fetch(m_targets);
    if (!targets) return;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targets->constData());
    for (std::size_t i = 0; i < std::size_t(targets->size()) / sizeof(xcb_atom_t); ++i) {
        const std::string format = name(atoms[i]);
        if (format == "TARGETS" || format == "MULTIPLE" || format == "TIMESTAMP" || format == "SAVE_TARGETS") continue;
        if (auto bytes = fetch(atoms[i])) {
            std::lock_guard lock(m_mutex);
            m_saved[format] = *bytes;
        }
    }
}

// Serves the text it holds, in the text formats alone.
void ClipboardManagerFixture::answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    if (request.selection == m_clipboard && m_owns) {
        if (request.target == m_targets) {
            const std::vector<xcb_atom_t> offered{m_targets, m_utf8, m_plainUtf8, m_plain, m_string};
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                std::uint32_t(offered.size()), offered.data());
            notify.property = property;
        } else if (request.target == m_utf8 || request.target == m_plain || request.target == m_plainUtf8 ||
                   request.target == m_string) {
            const QByteArray text = heldText();
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                std::uint32_t(text.size()), text.constData());
            notify.property = property;
        }
    }
    // Sent events are 32 bytes long, more than this one's fields.
    char sent[32] = {};
    std::memcpy(sent, &notify, sizeof notify);
    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, sent);
    xcb_flush(m_connection);
}

void ClipboardManagerFixture::take(const QByteArray& text) {
    {
        std::lock_guard lock(m_mutex);
        m_held = text;
    }
    xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
    // Owned once the server says so: a test that waits for it then meets the manager as owner.
    auto* reply =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
    m_owns = reply && reply->owner == m_window;
    free(reply);
    ++m_takeovers;
}

void ClipboardManagerFixture::serve() {
    while (!m_stop) {
        auto* event = next(20ms);
        if (!event) continue;
        const auto type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (request.selection == m_manager && request.target == m_saveTargets &&
                (m_mode == Mode::saves || m_mode == Mode::refuses)) {
                if (m_mode == Mode::saves) save();
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request.time;
                notify.requestor = request.requestor;
                notify.selection = request.selection;
                notify.target = request.target;
                notify.property = m_mode == Mode::saves ? request.property : xcb_atom_t(XCB_NONE);
                char sent[32] = {};
                std::memcpy(sent, &notify, sizeof notify);
                xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, sent);
                xcb_flush(m_connection);
            } else if (request.selection == m_clipboard) {
                answer(request);
            }
        } else if (type == XCB_SELECTION_CLEAR) {
            m_owns = false;
        } else if (m_xfixesEvent && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* changed = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (changed->owner == XCB_NONE) {
                // Left without an owner: the last text comes back.
                if (!heldText().isEmpty()) take(heldText());
            } else if (changed->owner != m_window) {
                m_owns = false;
                if (auto text = fetch(m_utf8)) {
                    if (m_mode == Mode::reowns) {
                        take(*text);
                    } else {
                        std::lock_guard lock(m_mutex);
                        m_held = *text;
                    }
                }
            }
        }
        free(event);
    }
}

}  // namespace quillora::test
