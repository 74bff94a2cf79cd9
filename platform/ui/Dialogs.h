#pragma once
// The one seam for everything a user answers: message boxes, information dialogs, input
// and file dialogs, and modal windows. Windows call Dialogs::current(); tests install a
// ScriptedDialogs that answers from a queue and records what was shown.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace kv {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The dialogs in use: the real ones unless a test installed others.
    static Dialogs& current();
    // Installs `dialogs` (not owned) and returns the previous ones; nullptr restores the real ones.
    static Dialogs* install(Dialogs* dialogs);

    virtual MsgResult messageBox(const QString& text, const QString& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
    // The application title as caption.
    MsgResult messageDlg(const QString& text, MsgIcon icon, MsgButtons buttons);
    // An information box with an OK button.
    void information(const QString& text) { messageDlg(text, MsgIcon::Information, MsgButtons::Ok); }
    void error(const QString& text) { messageDlg(text, MsgIcon::Error, MsgButtons::Ok); }

    // A line of text; nullopt when the user cancels.
    virtual std::optional<QString> inputQuery(const QString& caption, const QString& prompt,
                                              const QString& value) = 0;
    // File names; empty when the user cancels. `filter` as Qt writes it ("Texto (*.txt)").
    virtual QString openFileName(const QString& caption, const QString& dir, const QString& filter) = 0;
    virtual QString saveFileName(const QString& caption, const QString& dir, const QString& filter) = 0;
    // Shows a window modally and returns its result (QDialog::Accepted / Rejected or a
    // custom code). Windows show every modal window through this call.
    virtual int exec(QDialog& dialog) = 0;

    // Observers of modal windows shown through exec(): called with true before the window
    // runs modally and with false once it ended. Returns an id for removeModalObserver.
    static int addModalObserver(std::function<void(bool begin)> observer);
    static void removeModalObserver(int id);

protected:
    static void notifyModal(bool begin);
};

// The real dialogs on Qt's message boxes, input and file dialogs.
class QtDialogs : public Dialogs {
public:
    MsgResult messageBox(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override;
    std::optional<QString> inputQuery(const QString& caption, const QString& prompt, const QString& value) override;
    QString openFileName(const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& dir, const QString& filter) override;
    int exec(QDialog& dialog) override;
};

} // namespace kv
