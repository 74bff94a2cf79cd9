#pragma once
// A combo box that keeps a list of codes parallel to its items: the code at position i
// belongs to the item at position i. The owner reads Codigos at the selected index.

#include <QComboBox>
#include <QStringList>

class TKsCmbCodigo : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Codigos READ Codigos WRITE setCodigos)
public:
    explicit TKsCmbCodigo(QWidget* parent = nullptr);

    const QStringList& Codigos() const { return FCodigos; }
    QStringList& Codigos() { return FCodigos; }
    void setCodigos(const QStringList& codes) { FCodigos = codes; }

private:
    QStringList FCodigos;
};
