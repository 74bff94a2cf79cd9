#pragma once
// The process-flags dialog: the flag variables the running program reads, with their
// description and the value for the current company and its country (or for all), read-only.

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include "shell/SDCOMConnection.h"
class SClientDataSet;
namespace kv {
class DBGrid;
class DataSource;
} // namespace kv

class TDlgZelflags : public QDialog {
    Q_OBJECT
public:
    TDlgZelflags(QWidget* AOwner, SDCOMConnection* pConexionDcom, const QStringList& pSlCodZel);

    // Reads the company's country and the flags; run when the dialog is shown.
    void Abrir();
    // The statement of the flags for `codes`: one bound parameter per code (P_COD_VARI0...).
    static QString flagsStatement(int codes);

    kv::DBGrid* DbgGnZelf;
    kv::DataSource* DtsGnZelf;
    SClientDataSet* QryGnZelf;
    SClientDataSet* QryTemporal;
    qint16 fSmPaiEmpr = 1;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QStringList fArCodVari;
    QPointer<SDCOMConnection> fDcomConnection;
};
