#pragma once
// The process window every process of the suite inherits: company selector, notes button
// and product image on top; a scroll box for the process's own controls with the accept and
// selection buttons and a progress bar; a status line (hint, company, user, program, engine).
// It owns the connection of the module's remote datasets and runs the session start when it
// is first shown (once: a window shown again does not log in again).

#include "framework/forms/TFrmCliAncestro.h"
#include "shell/SessionStart.h"

#include <QList>
#include <QPointer>
#include <exception>
#include <functional>

class QAction;
class QDateTime;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QWidget;
class SDataSource;
class SDCOMConnection;
class SClientDataSet;
class TKNotas;
class TKSDBQbe;
class TKsCmbCodigo;
class TPBJustOne;

class TFrmFormaProcesos : public TFrmCliAncestro {
    Q_OBJECT
public:
    explicit TFrmFormaProcesos(QWidget* parent = nullptr);
    ~TFrmFormaProcesos() override;

    // ---- components
    QMenuBar* MnMnuPrincipal;
    QMenu *MnuExportar, *MnuParametros, *Vacio01;
    QAction *Texto1, *XML1, *MnuIGnZelf, *MnuParametrosDependInfo;
    QFrame* GridPanel1;
    QFrame *PnlMenu, *PnlMorveX;
    TKsCmbCodigo* cmbEmpresa;
    TKNotas* NotasMorvex;
    QLabel* ImgMorveX;
    QFrame *PnlFrmPrncpal, *Panel2;
    QWidget* ScBFrm;       // the process's own controls go into ScBFrmArea
    QWidget* ScBFrmArea;
    QFrame* PnlOkCancel;
    QPushButton* BitBtnAcepta;
    TKSDBQbe* KSDBQbe1;
    QPushButton *BitBtnCancela, *BitBtnAyuda;
    QFrame* Panel3;
    QProgressBar* ProgressBar1;
    QFrame* PnlStatus;
    QLabel *PD, *pnlEmpresa, *dbtEmpresa, *pnlUsuario, *pnlPrograma, *PnlMotor;
    SClientDataSet *CdsTemporal, *QryGnUempr, *CdsGnEmpre;
    SDCOMConnection* DCOMCnction;
    SDataSource* DtsFrm;
    TPBJustOne* PBJustOne1 = nullptr; // created by FormCreate, once the title is set

    // ---- instance fields
    QString gStSvrVersion, gStSvrDate;
    void* gHMdlGnFunci = nullptr;
    void* gHMdlError = nullptr;
    bool gBoTraza = false;
    quint32 gWrTamano = 50;
    QString gStMaquina;
    struct BeforePostEntry {
        QObject* tag = nullptr;
        kv::ClientDataSet* dataSet = nullptr;
        std::function<void(kv::ClientDataSet&)> handler;
    };
    QList<BeforePostEntry> ListaBeforePost;
    qint16 gSmCantHilos = 1;
    // The outcome of the session start (the login reply and what came of it).
    const kv::SessionStartResult& Sesion() const { return m_session; }
    bool started() const { return m_started; }

    // ---- handlers
    // The start-up: runs once, on the first show (or when called directly). Failures of the
    // connection, the login and the user type propagate; outcomes that are messages are shown
    // and, where the session may not go on, the application is told to terminate.
    virtual void FormCreate();
    virtual void cmbEmpresaChange();
    void FormClose();
    void FormResize();
    void ImgMorveXClick();
    void NotasMorvexClick();
    void BitBtnAyudaClick();
    void BitBtnCancelaClick();
    void Texto1Click();
    void XML1Click();
    void MnuIGnZelfClick();
    void ApplicationEventsModalBegin();
    void ApplicationEventsModalEnd();
    // The application's error handler: shows `error` (null: an error without an object)
    // through the suite's error library.
    void AppException(const std::exception* error);
    void MostrarAyuda();
    void ObjectMouseEnter(QWidget* control);
    void ObjectMouseLeave(QWidget* control);
    void BeforePostMaestro(kv::ClientDataSet& DataSet);
    void PgnVerificarPermisos();
    void PEjePerm();

    int ExecRemoteFunction(const QString& FunctionName, const QVariant& pDataIn, QVariant& pDataOut,
                           QString& pStError);
    // Consecutive numbers of the company's documents (results in the process form's terms:
    // the number, 0 not numbered, -1 no document or an error, -2 limit passed, -3 no counter
    // for the date's period). Tomar_Consecutivo reads and advances in one step on the server.
    qint32 Leer_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha);
    bool Actualizar_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha);
    qint32 Tomar_Consecutivo(quint16 Empresa, quint16 Documento, const QDateTime& Fecha);
    // The export of the main dataset: 1 text, 2 XML, any other kind nothing.
    void Exportar(int kind, const QString& fileName);
    void CambiarAltura(int Alto);
    void CambiarTamano(int Alto, int Ancho);

    // The engine marker's colour; invalid (left as designed) for an engine without one.
    static QColor engineColour(const QString& engine, bool trace);
    // The idle text of the status line.
    static QString idleText();
    // The file of the error library: beside the module's own file, never the working folder.
    static QString errorLibraryPath();
    static void setErrorLibraryPath(const QString& path); // tests; empty: the default

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Hooks the mouse enter/leave of a control to the status line.
    void hookMouse(QWidget* control);
    // The field names of the main selection's dataset (the host filter stays pending when it
    // names one of them).
    QStringList selectionFields() const;

private:
    void build();
    void setStatusColours(bool otherCompany);
    bool m_started = false;
    bool m_closed = false;
    int m_modalObserver = 0;
    kv::SessionStartResult m_session;
};
