#pragma once
// A data-bound code combo box: the bound field stores the code, the box shows the item of
// that code (Codigos parallel to Items). Choosing an item puts the dataset into edit mode;
// the code is written into the field when the record is updated (leaving the box, or a
// post). Esc returns to the item of the stored code. In the styles with an edit part, the
// edit shows the item of the field's code whenever the field is shown again (Esc, a post,
// a move); typing an item's text selects it, and a text that names no item is refused when
// the record is updated. Leaving the box with a refused value keeps the focus here and hands
// the error to the application's exception handler.

#include "platform/data/DataSource.h"

#include <QComboBox>
#include <QStringList>
#include <functional>

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TDBCmbCodigoBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE setReadOnly)
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(QStringList Codigos READ Codigos WRITE setCodigos)
    Q_PROPERTY(int ItemIndex READ currentIndex WRITE setCurrentIndex)
    Q_PROPERTY(int Style READ Style WRITE setStyle)
    Q_PROPERTY(QString Text READ currentText)
public:
    explicit TDBCmbCodigoBox(QWidget* parent = nullptr);
    ~TDBCmbCodigoBox() override;

    kv::DataSource* DataSource() const { return FDataLink.dataSource(); }
    void setDataSource(kv::DataSource* source);
    QString DataField() const { return FDataLink.fieldName(); }
    void setDataField(const QString& name);
    bool ReadOnly() const { return FDataLink.readOnly(); }
    void setReadOnly(bool v);
    kv::Field* Field() const { return FDataLink.field(); }
    kv::FieldDataLink& DataLink() { return FDataLink; }

    QStringList Items() const;
    // Both copy the list and show the item of the field's code at once.
    void setItems(const QStringList& items);
    const QStringList& Codigos() const { return FCodigos; }
    void setCodigos(const QStringList& codes);

    int Style() const { return FStyle; }
    void setStyle(int style);

    // The code of the selected item, or empty text when nothing is selected. Throws
    // kv::Error when Codigos has no entry for the selected item.
    QString LeerCodigo() const;
    // Selects the item of `code` (none when empty or not among the codes).
    void FijarCodigo(const QString& code);

    // The inherited change event, run after the dataset went into edit mode.
    std::function<void()> OnChange;

protected:
    void CambioDatos();
    void ActualizarDatos();
    void CambioEdicion();

    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    void showPopup() override;
    void hidePopup() override;

private:
    bool CanEdit();
    void Changed(int index);
    void TextoEditado(const QString& text);
    int ItemDeTexto(const QString& text) const;
    void MostrarItem();

    kv::FieldDataLink FDataLink;
    QStringList FCodigos;
    int FStyle = csDropDown;
    bool FSetting = false;
};
