/*
 * Finds a program's windows on a virtual X server and sends synthetic key and button events
 * straight to them, all over one xcb connection. Window lookups walk the tree from the root with
 * an explicit stack, reading each window's WM_CLASS. Every query is a request followed by a
 * blocking wait for its reply. When connecting fails, m_connection stays null, and the public
 * calls return empty results or do nothing.
 */
#include "tests/tray/program/XDesktop.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kv::test {

namespace {

// xcb replies must be released with free; the wrapper does this on every return path, and a failed
// request leaves it null so callers can test it like a pointer.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

} // namespace

XDesktop::XDesktop(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // A failed xcb_connect still returns a connection object that has to be disconnected, so it is
    // freed here and m_connection stays null.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    // The root of the first screen is where every window search starts.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

XDesktop::~XDesktop() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Reads up to 256 32-bit units of WM_CLASS of type STRING. A window without that property has an
// empty value, contains no NUL and so yields an empty class.
std::string XDesktop::Class(Window window) {
    auto reply = Own(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!reply)
        return {};
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const std::string both(text, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    // "instance\0class\0": the class is the second.
    const size_t split = both.find('\0');
    if (split == std::string::npos)
        return {};
    // For "xterm\0XTerm\0" the split is at 5, and c_str stops at the next NUL, giving "XTerm".
    return std::string(both.c_str() + split + 1);
}

std::vector<XDesktop::Window> XDesktop::Children(Window window) {
    auto reply =
        Own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!reply)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return {children, children + xcb_query_tree_children_length(reply.get())};
}

bool XDesktop::Viewable(Window window) {
    auto reply = Own(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    // A mapped window whose ancestor is unmapped reports UNVIEWABLE, so it is not counted.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

XDesktop::Window XDesktop::WindowInside(const std::string& area, const std::string& program) {
    if (!m_connection)
        return 0;
    // Each entry carries whether one of its strict ancestors has class `area`; an `area` window
    // itself never matches. The last child pushed is searched first.
    std::vector<std::pair<Window, bool>> pending{{m_root, false}};
    while (!pending.empty()) {
        const auto [window, inArea] = pending.back();
        pending.pop_back();
        const std::string cls = Class(window);
        if (inArea && cls == program)
            return window;
        for (Window child : Children(window))
            pending.emplace_back(child, inArea || cls == area);
    }
    return 0;
}

std::vector<XDesktop::Window> XDesktop::ShownWindows(const std::string& program) {
    std::vector<Window> shown;
    if (!m_connection)
        return shown;
    std::vector<Window> pending{m_root};
    while (!pending.empty()) {
        const Window window = pending.back();
        pending.pop_back();
        // The root is skipped, and Class is checked before the Viewable request so that most
        // windows cost one query fewer.
        if (window != m_root && Class(window) == program && Viewable(window))
            shown.push_back(window);
        for (Window child : Children(window))
            pending.push_back(child);
    }
    return shown;
}

void XDesktop::Send(Window window, uint32_t mask, const void* event) {
    char buffer[32];
    // xcb_send_event takes exactly 32 bytes. Propagate is 0, so the event goes to the window only,
    // and the flush sends it now because no reply is awaited.
    std::memcpy(buffer, event, sizeof buffer);
    xcb_send_event(m_connection, 0, window, mask, buffer);
    xcb_flush(m_connection);
}

void XDesktop::PressAndRelease(Window window, bool key, uint8_t detail, const Spot& at,
                               uint16_t releaseState) {
    // Key and button events share one layout.
    xcb_button_press_event_t press{};
    press.response_type = key ? XCB_KEY_PRESS : XCB_BUTTON_PRESS;
    press.detail = detail;
    // Each event's timestamp is 20 later than the one before, so press, release and the next click
    // keep rising times.
    press.time = m_time += 20;
    press.root = m_root;
    press.event = window;
    press.root_x = at.rootX;
    press.root_y = at.rootY;
    press.event_x = at.x;
    press.event_y = at.y;
    press.same_screen = 1;
    Send(window, key ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_BUTTON_PRESS, &press);
    xcb_button_release_event_t release = press;
    release.response_type = key ? XCB_KEY_RELEASE : XCB_BUTTON_RELEASE;
    release.time = m_time += 20;
    // X reports the state before the event, so a release carries the held button's mask: button 3
    // gives XCB_BUTTON_MASK_1 << 2.
    release.state = releaseState;
    Send(window, key ? XCB_EVENT_MASK_KEY_RELEASE : XCB_EVENT_MASK_BUTTON_RELEASE, &release);
}

void XDesktop::Click(Window window, int button, int count) {
    if (!m_connection)
        return;
    auto geometry =
        Own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    auto onRoot = Own(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!geometry || !onRoot)
        return;
    Spot middle;
    middle.x = static_cast<int16_t>(geometry->width / 2);
    middle.y = static_cast<int16_t>(geometry->height / 2);
    // A 200x100 window at root (30,40) is pressed at (100,50), which is (130,90) on the root.
    middle.rootX = static_cast<int16_t>(onRoot->dst_x + middle.x);
    middle.rootY = static_cast<int16_t>(onRoot->dst_y + middle.y);
    for (int i = 0; i < count; ++i)
        PressAndRelease(window, false, static_cast<uint8_t>(button), middle,
                        static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (button - 1)));
}

uint8_t XDesktop::KeyCode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = Own(xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr));
    if (!reply)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
    // The mapping is `count` rows of keysyms_per_keycode columns. The lowest keycode with the
    // keysym in any column wins, and 0 means no key has it.
    for (int code = 0; code < count; ++code)
        for (int column = 0; column < reply->keysyms_per_keycode; ++column)
            if (symbols[code * reply->keysyms_per_keycode + column] == keysym)
                return static_cast<uint8_t>(setup->min_keycode + code);
    return 0;
}

void XDesktop::Key(Window window, uint32_t keysym) {
    if (m_connection)
        PressAndRelease(window, true, KeyCode(keysym), Spot{}, 0);
}

} // namespace kv::test
