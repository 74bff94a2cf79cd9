#pragma once
// Synthetic input and screen reads on the X server of DISPLAY, as a person's mouse and
// keyboard and eyes would meet a program's windows (no window manager runs: the close box
// is the WM_DELETE_WINDOW message a window manager sends).

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <memory>

namespace kv::test {

class XDriver {
public:
    // On the X server of DISPLAY, or of `display` (":N"); throws std::runtime_error without one.
    explicit XDriver(const QString& display = QString());
    ~XDriver();

    // The viewable top-level window titled `title`, waiting up to `ms`; 0 when none.
    unsigned long waitForWindow(const QString& title, int ms);
    bool viewable(unsigned long window);
    // How many top-level windows are viewable (a menu that pops up is one more).
    int viewableCount();
    // Waits up to `ms` until the window's picture stays the same for `quietMs` (it has drawn
    // what it had to draw); false when it never settles.
    bool waitUntilSettled(unsigned long window, int quietMs, int ms);
    QPoint origin(unsigned long window); // its top-left on the screen
    QSize size(unsigned long window);
    // The largest size the window asks a window manager to allow (its size hints); an
    // empty size when it sets none.
    QSize maximumSize(unsigned long window);

    void focus(unsigned long window);
    void click(QPoint screen);
    void type(const QString& latinText);
    void key(unsigned long keysym);
    // `keysym` with `modifier` held (Control_L for Ctrl+A).
    void chord(unsigned long modifier, unsigned long keysym);
    void doubleClick(QPoint screen);
    void closeBox(unsigned long window);
    QImage grab(unsigned long window);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kv::test
