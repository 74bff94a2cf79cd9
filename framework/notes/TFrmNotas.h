#pragma once
// The notes window: the notes of a form, or of one record of it, for a user (the user's own
// and the generic ones); each note with its alert, five lines, a long text, mail details and
// attached files. Driven by the notes button through its entry points; each call binds the
// window's datasets to the caller's connection, loads the notes, shows the window modally (or
// only counts) and closes the notes again.

#include <QDialog>
#include <QString>

#include "platform/data/ClientDataSet.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStatusBar;
class SClientDataSet;
class SDCOMConnection;
class SDataSource;
class TDBCmbCodigoBox;
class TKNavegador;
class TKsFecha;
class TMorvexDBgrid;
class NotesCheckBox;
class NotesRadioGroup;

namespace kv {
class AppServer;
class DBEdit;
class DBGrid;
class DBMemo;
class PageControl;
class SpeedButton;
class TabSheet;
struct MailMessage;
} // namespace kv

class TFrmNotas : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNotas(QWidget* owner = nullptr);
    ~TFrmNotas() override;

    // ---- entry points
    void PGenerarNotas(QObject* pOwner, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                       const QString& pNombreForma, const QString& pTituloForma, const QString& pNombreCampo,
                       const QString& pTituloCampo, const QString& pTemaCampo);
    void PGenerarNotaUnica(QObject* pOwner, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                           const QString& pNombreForma, const QString& pTituloForma, const QString& pNombreCampo,
                           const QString& pTituloCampo, const QString& pTemaCampo, int pRmtNota);
    bool PExistenNotas(QObject* pOwner, SDCOMConnection* pDCServidor, const QString& pCodigoUsuario,
                       const QString& pNombreForma, const QString& pNombreCampo, const QString& pTemaCampo,
                       const QString& pAliasName);
    QString PVerNota(QObject* pOwner, SDCOMConnection* pDCServidor, const QString& pCodUsua, const QString& pStForNota,
                     int pInRmtNota);
    void AsignarServidor(SDCOMConnection* connection);
    void CerrarNotas();

    // ---- queries
    void AbrirNotas(const QString& user, const QString& form, const QString& field, const QString& content);
    int ContarNotas(const QString& user, const QString& form, const QString& field, const QString& content);
    // Whether ContarNotas would count any note, in one query on `query` (a "DtsPExiste" dataset
    // of the caller's, on its connection) that stops at the first one, without a window.
    static bool HayNotas(kv::ClientDataSet& query, const QString& user, const QString& form, const QString& field,
                         const QString& content);
    void AbrirNotaUsuario(const QString& user, const QString& form, int number);
    void AbrirNota(const QString& form, int number);
    // The number of a new note of `form`, reserved on the server.
    int SiguienteNumeroNota(const QString& form);
    void AbrirArchivos(const QString& form, int number);

    // ---- mail
    void EnviarCorreoNota();
    bool BuscarBuzonUsuario(const QString& user, QString& name, QString& password, QString& mailbox);
    QString BuscarCorreoAlterno(const QString& user);
    // The subject, body and attachments of the current note's alert (the steps of the body
    // and the file list, lines joined with CR LF); sender and recipients are left empty.
    kv::MailMessage MensajeNota();

    // ---- files
    void ElegirArchivo();   // the ellipsis of the file grid
    void AbrirArchivo();    // "&Abrir" and a double click on the file grid
    void ImprimirNota();               // the print button
    QString printedCommand() const;    // the notes query as the printing library gets it
    void AlternarVista();   // the grid/page toggle
    void AlertasClick();    // the "Alertas" check box

    // The printing library loaded by the print button; empty: libMdlNota.so beside the module.
    static QString printLibraryPath();
    static void setPrintLibraryPath(const QString& path); // tests

    // ---- components
    QLabel *LblTitulo, *LblTema;
    kv::DBEdit* DBEdtTema;
    TKNavegador* DBNvgNotas;
    kv::SpeedButton *SpdBttnVista, *SpdBttnImprimir;
    TMorvexDBgrid* DBGrid1;
    kv::PageControl* PgCtrlNotas;
    kv::TabSheet *TbShtNotas, *TbShtTexto, *TbShtArchivos;
    NotesRadioGroup* DBRdGrpTipo;
    QGroupBox* GrpBxNotas;
    kv::DBEdit* DBEdtNota[5];
    TDBCmbCodigoBox* DBLkpUsuAlte;
    QGroupBox* GrpBxAlerta;
    kv::DBEdit* DBEdtFecha;
    TKsFecha* SpdBttnFecha;
    NotesCheckBox *DBChkCumplida, *DBChkMostrar, *DBChkCorreo, *DBChkAlertas;
    TDBCmbCodigoBox* DBCmbPrioridad;
    kv::DBMemo* DBMemoTexto;
    TMorvexDBgrid* DBGrid2;
    TKNavegador* KNavegador2;
    QPushButton* BtnAbrir;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel[3];

    SClientDataSet *QryGnNotas, *QryGnConot, *QryExiste, *QryTemporal, *QryUsuarios, *QryValidar, *QryBiEmple,
        *QryGnNfile;
    SDataSource *DtsGnNotas, *DtsGnConot, *DtsUsuarios, *DtsGnNfile;

    // ---- fields
    QString FUsuario, FNombreForma, FNombreCampo, FTemaCampo, FAliasName, FTituloForma;
    int FRMT_NOTA = 0;
    bool gBoModificado = false;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildPages();
    void wireNotes();
    void wireConot();
    void wireFiles();
    void setStatus();
    int runModal();
    QDateTime serverNow();
    void setNotasSql(const QString& where);
    void reopenConot(const QString& form);
    void fillUsers();
    void empleado(bool locateActive);
    void mostrarMensaje(const QString& text, const QString& caption, bool error);
    QString m_deletedPath; // the file row being deleted
    int m_deletedNumber = 0;
    QString m_deletedForm;
};
