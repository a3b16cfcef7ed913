#pragma once
// A user's hand on the virtual X server: finds a program's windows by their
// class and clicks or types into them. The events are sent to the window
// itself (the server has no input-faking extension here), which the
// toolkit takes like the real thing.

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace kv::test {

class XDesktop {
public:
    using Window = uint32_t;

    explicit XDesktop(const std::string& display);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool Connected() const { return m_connection != nullptr; }

    // The first window of class `program` inside a window of class `area`
    // (a notification area's panel); 0 when there is none.
    Window WindowInside(const std::string& area, const std::string& program);
    // The program's windows on the screen now (mapped and viewable), at
    // any depth.
    std::vector<Window> ShownWindows(const std::string& program);

    // `count` clicks of `button` (1 left, 3 right) in the middle of the
    // window, close enough together to make a double click of two.
    void Click(Window window, int button, int count = 1);
    // Presses and releases the key of `keysym` (X11/keysymdef.h) in the
    // window.
    void Key(Window window, uint32_t keysym);

private:
    std::string Class(Window window);
    std::vector<Window> Children(Window window);
    bool Viewable(Window window);
    uint8_t KeyCode(uint32_t keysym);
    void Send(Window window, uint32_t mask, const void* event);
    // Where a press happens: in the window and on the screen.
    struct Spot {
        int16_t x = 0, y = 0, rootX = 0, rootY = 0;
    };
    void PressAndRelease(Window window, bool key, uint8_t detail, const Spot& at,
                         uint16_t releaseState);

    xcb_connection_t* m_connection = nullptr;
    Window m_root = 0;
    uint32_t m_time = 1;
};

} // namespace kv::test
