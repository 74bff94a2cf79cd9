#pragma once
// The notes button of a process window: it carries the form's title, the user, the form
// name, the key field and the connection its notes live behind, and tells whether notes
// exist (its glyph then reads "NOTASB" instead of "NOTAS").

#include "platform/ui/SpeedButton.h"

#include <QPointer>

#include "platform/data/ClientDataSet.h"
#include "shell/SDCOMConnection.h"

class TKNotas : public kv::SpeedButton {
    Q_OBJECT
    Q_PROPERTY(QString TituloForma READ TituloForma WRITE setTituloForma)
    Q_PROPERTY(QString Usuario READ Usuario WRITE setUsuario)
    Q_PROPERTY(QString Forma READ Forma WRITE setForma)
    Q_PROPERTY(QString Campo READ Campo WRITE setCampo)
public:
    explicit TKNotas(QWidget* parent = nullptr);

    const QString& TituloForma() const { return FTituloForma; }
    void setTituloForma(const QString& v) { FTituloForma = v; }
    const QString& Usuario() const { return FUsuario; }
    void setUsuario(const QString& v) { FUsuario = v; }
    const QString& Forma() const { return FForma; }
    void setForma(const QString& v) { FForma = v; }
    const QString& Campo() const { return FCampo; }
    void setCampo(const QString& v) { FCampo = v; }
    SDCOMConnection* Servidor() const { return FServidor; }
    void setServidor(SDCOMConnection* c) { FServidor = c; }
    kv::ClientDataSet* DataSet() const { return FDataSet; }
    void setDataSet(kv::ClientDataSet* ds) { FDataSet = ds; }

    // True when notes about the form as a whole exist for the user.
    virtual bool ExistenNotas();

private:
    QString FTituloForma, FUsuario, FForma, FCampo;
    QPointer<SDCOMConnection> FServidor;
    QPointer<kv::ClientDataSet> FDataSet;
};
