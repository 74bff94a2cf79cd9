/*
 * Binds a combo box to a dataset field that stores a code while the box shows the item at the same
 * position. Data flows in through CambioDatos and FijarCodigo, which turn the field's code into a
 * selection, and out through ActualizarDatos and LeerCodigo, which turn the selection back into a
 * code. User input first asks for edit mode through CanEdit, then marks the link modified; the
 * field itself is written when the link asks for the update. Signals are blocked around selections
 * made by code, so that showing a value is not reported as a change.
 */
#include "framework/controls/TDBCmbCodigoBox.h"

#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/FieldInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

TDBCmbCodigoBox::TDBCmbCodigoBox(QWidget* parent) : QComboBox(parent) {
    FDataLink.onDataChange = [this] { CambioDatos(); };
    FDataLink.onUpdateData = [this] { ActualizarDatos(); };
    FDataLink.onEditingChange = [this] { CambioEdicion(); };
    // The base combo box starts without an edit part, so this call creates it and connects its
    // signal, although FStyle already holds csDropDown.
    setStyle(csDropDown);
    // activated comes from the user's choices, not from setCurrentIndex, so showing the field does
    // not reach Changed.
    connect(this, &QComboBox::activated, this, [this](int index) { Changed(index); });
}

void TDBCmbCodigoBox::TextoEditado(const QString& text) {
    // Typing in the edit part: a text that names an item selects it; any other text waits
    // for the record's update, which refuses it.
    FDataLink.setModified();
    const int index = ItemDeTexto(text);
    if (index >= 0 && index != currentIndex()) {
        // Selecting an item rewrites the edit part, so the typed text and the cursor are put back:
        // typing "uno" selects "Uno" but leaves "uno" on screen.
        const QSignalBlocker block(this);
        const int cursor = lineEdit()->cursorPosition();
        setCurrentIndex(index);
        lineEdit()->setText(text);
        lineEdit()->setCursorPosition(cursor);
    }
}

int TDBCmbCodigoBox::ItemDeTexto(const QString& text) const {
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TDBCmbCodigoBox::MostrarItem() {
    // The edit part shows the selected item's text, nothing when none is selected.
    if (!isEditable() || !lineEdit()) return;
    const QString shown = currentIndex() >= 0 ? itemText(currentIndex()) : QString();
    if (lineEdit()->text() != shown) {
        const QSignalBlocker block(lineEdit());
        lineEdit()->setText(shown);
    }
}

// The link's callbacks capture this box, so it is detached while the members are still alive.
TDBCmbCodigoBox::~TDBCmbCodigoBox() { FDataLink.setDataSource(nullptr); }

void TDBCmbCodigoBox::setDataSource(kv::DataSource* source) {
    FDataLink.setDataSource(source);
    CambioDatos();
}

void TDBCmbCodigoBox::setDataField(const QString& name) {
    FDataLink.setFieldName(name);
    CambioDatos();
}

void TDBCmbCodigoBox::setReadOnly(bool v) {
    FDataLink.setReadOnly(v);
    CambioEdicion();
}

QStringList TDBCmbCodigoBox::Items() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemText(i);
    return out;
}

void TDBCmbCodigoBox::setItems(const QStringList& items) {
    {
        // While the list is rebuilt its positions do not match the codes, so CambioDatos returns
        // early until FSetting is cleared. The call at the end then selects the item of the
        // field's code.
        FSetting = true;
        const QSignalBlocker block(this);
        const int index = currentIndex();
        clear();
        addItems(items);
        setCurrentIndex(index < count() ? index : -1);
        FSetting = false;
    }
    CambioDatos();
}

// Items and codes may be set in either order, since both setters end by looking up the field's
// code again.
void TDBCmbCodigoBox::setCodigos(const QStringList& codes) {
    FCodigos = codes;
    CambioDatos();
}

void TDBCmbCodigoBox::setStyle(int style) {
    FStyle = style;
    const bool withEdit = style == csDropDown || style == csSimple;
    // Making the box editable creates a new line edit, so the signal is connected just then;
    // comparing first avoids a second connection. NoInsert keeps Enter from adding the typed text
    // to the list.
    if (withEdit != isEditable()) {
        const QSignalBlocker block(this);
        setEditable(withEdit);
        if (withEdit) {
            setInsertPolicy(QComboBox::NoInsert);
            connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { TextoEditado(t); });
        }
    }
    CambioEdicion();
}

QString TDBCmbCodigoBox::LeerCodigo() const {
    const int index = currentIndex();
    if (index < 0)
        return QString();
    if (index >= FCodigos.size())
        throw kv::Error(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FCodigos.at(index);
}

void TDBCmbCodigoBox::FijarCodigo(const QString& code) {
    QString current;
    try {
        current = LeerCodigo();
    } catch (const kv::Error&) {
        // Empty text would not do here: it would equal the code of an empty field, and the
        // unmapped item would stay selected.
        current = QString(QChar(0)); // an unmapped selection never equals a code
    }
    if (code == current) {
        MostrarItem(); // the same code: the text typed over it goes
        return;
    }
    const int index = code.isEmpty() ? -1 : int(FCodigos.indexOf(code));
    const QSignalBlocker block(this);
    setUpdatesEnabled(false);
    // A code without an item selects nothing: with codes A, B, C and two items, C has index 2,
    // which is not below 2, so -1 is used.
    setCurrentIndex(index < count() ? index : -1);
    MostrarItem();
    setUpdatesEnabled(true);
    update();
}

void TDBCmbCodigoBox::CambioDatos() {
    if (FSetting)
        return;
    if (kv::Field* f = FDataLink.field())
        FijarCodigo(f->text());
    else
        FijarCodigo(QString());
}

void TDBCmbCodigoBox::ActualizarDatos() {
    kv::Field* f = FDataLink.field();
    if (!f)
        return;
    if (isEditable() && lineEdit()) {
        // Only an item's text can be stored: the code of the item the edit part names.
        const QString text = lineEdit()->text();
        const int index = ItemDeTexto(text);
        // Empty text is accepted: when no item has empty text, the index is -1, LeerCodigo returns
        // an empty code, and the field is emptied.
        if (index < 0 && !text.isEmpty())
            throw kv::Error(QStringLiteral("\"%1\" no es un valor de la lista").arg(text));
        if (index != currentIndex()) {
            const QSignalBlocker block(this);
            setCurrentIndex(index);
        }
    }
    // LeerCodigo throws for an item without a code, before the field is touched.
    f->setText(LeerCodigo());
}

void TDBCmbCodigoBox::CambioEdicion() {
    // The edit part takes text only in edit mode, which is why keyPressEvent asks for that mode
    // before passing a key on.
    if ((FStyle == csDropDown || FStyle == csSimple) && lineEdit())
        lineEdit()->setReadOnly(!FDataLink.editing());
}

// The callers are Qt event handlers and slots, and an exception must not pass through Qt's event
// loop, so it is reported here and becomes false.
bool TDBCmbCodigoBox::CanEdit() {
    try {
        return FDataLink.edit();
    } catch (...) {
        kv::Application::instance().handleCurrentException();
        return false;
    }
}

void TDBCmbCodigoBox::Changed(int index) {
    // A selection the dataset cannot take is undone: the box shows the field again.
    const bool wasEditing = FDataLink.editing();
    if (!CanEdit()) {
        FDataLink.reset();
        return;
    }
    if (!wasEditing) { // entering edit mode showed the stored code again: keep the choice
        const QSignalBlocker block(this);
        setCurrentIndex(index);
    }
    if (OnChange)
        OnChange();
    FDataLink.setModified();
}

void TDBCmbCodigoBox::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Escape) {
        FDataLink.reset();
        if (lineEdit())
            lineEdit()->selectAll();
        e->accept();
        return;
    }
    const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                       key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    const QString t = e->text();
    // Control characters do not count as typing: Ctrl+C gives code 3, so copying does not open an
    // edit.
    const bool typing = (!t.isEmpty() && t.at(0).unicode() >= 32 && t.at(0).unicode() <= 255 &&
                         !(e->modifiers() & Qt::ControlModifier)) ||
                        key == Qt::Key_Backspace || key == Qt::Key_Delete || e->matches(QKeySequence::Paste) ||
                        e->matches(QKeySequence::Cut);
    // Backspace carries text with code 8, so the test for 32 and above keeps it from being refused
    // as an invalid character.
    if (typing && !t.isEmpty() && t.at(0).unicode() >= 32 && FDataLink.field() &&
        !kv::isValidChar(*FDataLink.field(), t.at(0))) {
        QApplication::beep(); // a character the field does not take is dropped
        e->accept();
        return;
    }
    if ((moves || typing) && !CanEdit()) {
        e->accept(); // the dataset cannot be edited: the key changes nothing
        return;
    }
    QComboBox::keyPressEvent(e);
}

void TDBCmbCodigoBox::wheelEvent(QWheelEvent* e) {
    if (!CanEdit()) {
        e->accept();
        return;
    }
    QComboBox::wheelEvent(e);
}

void TDBCmbCodigoBox::showPopup() {
    // The result is not needed: the list opens for reading even when editing is refused, and
    // Changed undoes a choice made in it.
    CanEdit();
    QComboBox::showPopup();
}

void TDBCmbCodigoBox::hidePopup() {
    QComboBox::hidePopup();
    // Closed without a choice: the box shows the field's item again.
    QTimer::singleShot(0, this, [this] {
        if (!FDataLink.modified())
            FDataLink.reset();
    });
}

void TDBCmbCodigoBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // Another window or the box's own list taking the focus is not leaving the box.
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason)
        return;
    try {
        FDataLink.updateRecord();
    } catch (...) {
        if (lineEdit())
            lineEdit()->selectAll();
        // The focus change is still under way here, so taking the focus back is queued until it
        // has finished.
        QTimer::singleShot(0, this, [this] { setFocus(); });
        kv::Application::instance().handleCurrentException();
    }
}
