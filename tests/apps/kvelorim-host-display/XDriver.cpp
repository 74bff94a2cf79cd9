#include "tests/apps/kvelorim-host-display/XDriver.h"

#include <QElapsedTimer>
#include <QTest>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdexcept>

namespace kv::test {

struct XDriver::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    Atom netWmName = 0, utf8 = 0, protocols = 0, deleteWindow = 0;

    // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. A window without
    // the property, or with it in another type, gives an empty title.
    QString title(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QString t;
        if (XGetWindowProperty(dpy, w, netWmName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
                Success &&
            data) {
            t = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
            XFree(data);
        }
        return t;
    }
    // XSync returns once the server has processed what was sent, and False keeps queued events.
    // The wait then runs this process's own events for 30 ms while the driven program reacts.
    void settle() {
        XSync(dpy, False);
        QTest::qWait(30);
    }
};

XDriver::XDriver(const QString& display) : d(std::make_unique<Impl>()) {
    d->dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!d->dpy) throw std::runtime_error("no X server on DISPLAY");
    d->root = DefaultRootWindow(d->dpy);
    d->netWmName = XInternAtom(d->dpy, "_NET_WM_NAME", False);
    d->utf8 = XInternAtom(d->dpy, "UTF8_STRING", False);
    d->protocols = XInternAtom(d->dpy, "WM_PROTOCOLS", False);
    d->deleteWindow = XInternAtom(d->dpy, "WM_DELETE_WINDOW", False);
}

XDriver::~XDriver() {
    if (d->dpy) XCloseDisplay(d->dpy);
}

unsigned long XDriver::waitForWindow(const QString& title, int ms) {
    QElapsedTimer clock;
    clock.start();
    // The body runs before the clock is read, so a window already there is found even with `ms` =
    // 0.
    do {
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d->dpy, d->root, &rootRet, &parent, &children, &n)) {
            Window found = 0;
            // XQueryTree lists children from bottom to top: with n = 3 the indexes run 2, 1, 0,
            // and with n = 0 the body is skipped.
            for (unsigned int i = n; i-- > 0;) // topmost first
                if (viewable(children[i]) && d->title(children[i]) == title) {
                    found = children[i];
                    break;
                }
            if (children) XFree(children);
            if (found) return found;
        }
        QTest::qWait(50);
    } while (clock.elapsed() < ms);
    return 0;
}

int XDriver::viewableCount() {
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    int count = 0;
    if (XQueryTree(d->dpy, d->root, &rootRet, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i)
            if (viewable(children[i])) ++count;
        if (children) XFree(children);
    }
    return count;
}

bool XDriver::waitUntilSettled(unsigned long window, int quietMs, int ms) {
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    QImage last = grab(window);
    while (clock.elapsed() < ms) {
        QTest::qWait(100);
        const QImage now = grab(window);
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs && !now.isNull()) {
            return true;
        }
    }
    return false;
}

bool XDriver::viewable(unsigned long window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d->dpy, window, &a) && a.map_state == IsViewable;
}

QPoint XDriver::origin(unsigned long window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d->dpy, window, d->root, 0, 0, &x, &y, &child);
    return {x, y};
}

QSize XDriver::size(unsigned long window) {
    XWindowAttributes a{};
    XGetWindowAttributes(d->dpy, window, &a);
    return {a.width, a.height};
}

QSize XDriver::maximumSize(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d->dpy, window, &hints, &supplied) || !(hints.flags & PMaxSize)) return {};
    return {hints.max_width, hints.max_height};
}

// The window must be viewable by now: XSetInputFocus on an unmapped one is a BadMatch error.
void XDriver::focus(unsigned long window) {
    XRaiseWindow(d->dpy, window);
    XSetInputFocus(d->dpy, window, RevertToPointerRoot, CurrentTime);
    d->settle();
}

void XDriver::click(QPoint p) {
    // Button events carry no position, so the pointer has to move first; -1 means the screen it is
    // already on.
    XTestFakeMotionEvent(d->dpy, -1, p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(d->dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(d->dpy, 1, False, CurrentTime);
    d->settle();
}

void XDriver::type(const QString& text) {
    for (QChar c : text) {
        const KeySym sym = c.unicode(); // Latin-1 characters are their own key symbols
        const KeyCode code = XKeysymToKeycode(d->dpy, sym);
        // A character on the key's second level ("{", ":", capitals) is typed with Shift held.
        if (code && XkbKeycodeToKeysym(d->dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(d->dpy, code, 0, 1) == sym)
            chord(XK_Shift_L, sym);
        else
            key(sym);
    }
}

void XDriver::key(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(d->dpy, keysym);
    XTestFakeKeyEvent(d->dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(d->dpy, code, False, CurrentTime);
    d->settle();
}

void XDriver::chord(unsigned long modifier, unsigned long keysym) {
    const KeyCode mod = XKeysymToKeycode(d->dpy, modifier);
    const KeyCode code = XKeysymToKeycode(d->dpy, keysym);
    XTestFakeKeyEvent(d->dpy, mod, True, CurrentTime);
    XTestFakeKeyEvent(d->dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(d->dpy, code, False, CurrentTime);
    XTestFakeKeyEvent(d->dpy, mod, False, CurrentTime);
    d->settle();
}

void XDriver::doubleClick(QPoint p) {
    XTestFakeMotionEvent(d->dpy, -1, p.x(), p.y(), CurrentTime);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(d->dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(d->dpy, 1, False, CurrentTime);
    }
    d->settle();
}

void XDriver::closeBox(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = d->protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(d->deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d->dpy, window, False, NoEventMask, &e);
    d->settle();
}

QImage XDriver::grab(unsigned long window) {
    const QSize s = size(window);
    XImage* img = XGetImage(d->dpy, window, 0, 0, unsigned(s.width()), unsigned(s.height()), AllPlanes, ZPixmap);
    if (!img) return {};
    QImage out(reinterpret_cast<const uchar*>(img->data), img->width, img->height, img->bytes_per_line,
               QImage::Format_RGB32);
    // `out` only wraps the pixels owned by `img`, so they are copied before XDestroyImage frees
    // them.
    QImage copy = out.copy();
    XDestroyImage(img);
    return copy;
}

} // namespace kv::test
