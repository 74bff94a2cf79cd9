#pragma once
// The notes button of a process window: it carries the form's title, the user, the form
// name, the key field and the connection its notes live behind. A click opens the notes of
// the form, or of the current record of its dataset; the glyph tells whether notes exist
// ("NOTASB") or not ("NOTAS"), and follows the dataset on every scroll and post.

#include "platform/ui/SpeedButton.h"

#include <QPointer>
#include <functional>
#include <memory>

#include "platform/data/ClientDataSet.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"

class TFrmNotas;

// The notes window of the operation in progress (each operation creates and frees its own).
extern TFrmNotas* FrmNotas;

class TKNotas : public kv::SpeedButton {
    Q_OBJECT
    Q_PROPERTY(QString TituloForma READ TituloForma WRITE setTituloForma)
    Q_PROPERTY(QString Usuario READ Usuario WRITE setUsuario)
    Q_PROPERTY(QString Forma READ Forma WRITE setForma)
    Q_PROPERTY(QString Campo READ Campo WRITE setCampo)
public:
    explicit TKNotas(QWidget* parent = nullptr);
    ~TKNotas() override;

    const QString& TituloForma() const { return FTituloForma; }
    void setTituloForma(const QString& v) { FTituloForma = v; }
    const QString& Usuario() const { return FUsuario; }
    void setUsuario(const QString& v) { FUsuario = v; }
    const QString& Forma() const { return FForma; }
    void setForma(const QString& v) { FForma = v; }
    const QString& Campo() const { return FCampo; }
    void setCampo(const QString& v) { FCampo = v; }
    SDCOMConnection* Servidor() const { return FServidor; }
    void setServidor(SDCOMConnection* c) { SetServidor(c); }
    void SetServidor(SDCOMConnection* c);
    kv::ClientDataSet* DataSet() const { return FDataSet; }
    void setDataSet(kv::ClientDataSet* ds) { SetDataSet(ds); }
    // Binds the dataset: its after-scroll and after-post handlers are remembered and replaced
    // by the button's hooks, which call them first. Binding another dataset gives the
    // previous one its own handlers back.
    void SetDataSet(kv::ClientDataSet* ds);

    // The inherited click (the host's handlers), then the notes window; the glyph follows.
    virtual void Click();
    // True when notes about the form as a whole exist for the user.
    virtual bool ExistenNotas();
    // The current value of the key field as text (empty for types without a text form here).
    void CampoComoTexto(QString& Texto);
    void NotasAfterScroll(kv::ClientDataSet& DataSet);
    void NotasAfterPost(kv::ClientDataSet& DataSet);

    // The window each operation creates; tests replace it to script the window.
    static std::function<TFrmNotas*(QWidget* owner)>& windowFactory();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    struct Hook;
    void openNotes();
    void hook(kv::ClientDataSet& ds, bool post);
    void setExists(bool exists);
    void restoreHandlers();
    TFrmNotas* newWindow();

    QString FTituloForma, FUsuario, FForma, FCampo;
    QPointer<SDCOMConnection> FServidor;
    QPointer<kv::ClientDataSet> FDataSet;
    kv::ClientDataSet::Event FDataSetAfterScroll, FDataSetAfterPost;
    std::unique_ptr<SClientDataSet> FExiste; // the hooks' query, made at the first one
};
