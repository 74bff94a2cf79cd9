/*
 * Holds the switch between the Qt dialogs and an installed replacement, and implements the Qt
 * ones. Callers reach either through Dialogs::current(). Qt dialogs take their parent from
 * dialogParent(). Only QtDialogs::exec() informs the modal observers; message boxes, input and
 * file dialogs do not.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/Application.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kv {

namespace {
Dialogs* g_installed = nullptr;

// Prefers the active window, so a dialog opened from another dialog belongs to that one and not to
// the main window.
QWidget* dialogParent() {
    if (QWidget* w = QApplication::activeWindow())
        return w;
    return Application::instance().mainWindow();
}
} // namespace

Dialogs& Dialogs::current() {
    static QtDialogs real;
    // The installed object is not owned, so it must outlive its use here or be replaced first.
    return g_installed ? *g_installed : real;
}

Dialogs* Dialogs::install(Dialogs* dialogs) {
    // Returned so that a caller can put the earlier dialogs back afterwards.
    Dialogs* previous = g_installed;
    g_installed = dialogs;
    return previous;
}

MsgResult Dialogs::messageDlg(const QString& text, MsgIcon icon, MsgButtons buttons) {
    return messageBox(text, Application::instance().title(), icon, buttons);
}

MsgResult QtDialogs::messageBox(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) {
    QMessageBox box(dialogParent());
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    // Results other than the four buttons are mapped to an answer that fits the button set: Ok if
    // that is the only button, Cancel for OkCancel, otherwise No.
    default: return buttons == MsgButtons::Ok ? MsgResult::Ok
                    : buttons == MsgButtons::OkCancel ? MsgResult::Cancel
                                                      : MsgResult::No;
    }
}

std::optional<QString> QtDialogs::inputQuery(const QString& caption, const QString& prompt, const QString& value) {
    // Tells a cancelled dialog from a confirmed empty text, which is returned as a value.
    bool ok = false;
    QString text = QInputDialog::getText(dialogParent(), caption, prompt, QLineEdit::Normal, value, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtDialogs::openFileName(const QString& caption, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(dialogParent(), caption, dir, filter);
}

QString QtDialogs::saveFileName(const QString& caption, const QString& dir, const QString& filter) {
    return QFileDialog::getSaveFileName(dialogParent(), caption, dir, filter);
}

int QtDialogs::exec(QDialog& dialog) {
    notifyModal(true);
    // The destructor sends the closing false after the dialog returns or throws, so observers that
    // count modal windows stay balanced. An observer must not throw on that call, since an
    // exception leaving a destructor ends the program.
    struct End {
        ~End() { notifyModal(false); }
    } end;
    return dialog.exec();
}

namespace {
QList<QPair<int, std::function<void(bool)>>>& modalObservers() {
    // Built on first use, so registration works even during static initialisation.
    static QList<QPair<int, std::function<void(bool)>>> list;
    return list;
}
} // namespace

int Dialogs::addModalObserver(std::function<void(bool)> observer) {
    static int next = 0;
    // Ids count up from 1, so 0 can mean no observer.
    modalObservers().append({++next, std::move(observer)});
    return next;
}

void Dialogs::removeModalObserver(int id) {
    modalObservers().removeIf([id](const auto& p) { return p.first == id; });
}

void Dialogs::notifyModal(bool begin) {
    const auto observers = modalObservers(); // an observer may remove itself
    // Works on the copy: an observer removed during this round is still called in it, and one
    // added waits for the next.
    for (const auto& p : observers) p.second(begin);
}

} // namespace kv
