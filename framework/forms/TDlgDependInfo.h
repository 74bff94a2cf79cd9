#pragma once
// The linked-libraries dialog: for each of the suite's runtime libraries that this process
// has loaded, the folder it was loaded from, its version and its file date. Only libraries
// already in the process are asked about: none is loaded (its code would run) to look at it.

#include <QDialog>
#include <QStringList>

class SDataSource;
namespace kv {
class ClientDataSet;
class DBGrid;
class DataSource;
} // namespace kv

struct TDependInfo {
    QString FileName, Ruta, Version, Fecha;
};

class TDlgDependInfo : public QDialog {
    Q_OBJECT
public:
    explicit TDlgDependInfo(QWidget* owner = nullptr);
    ~TDlgDependInfo() override;

    // The seven library files, in order: the setting KVELORIM_LIBRERIAS (names separated by
    // commas) when set, else the module's own, the suite's and those of Qt, libcurl and OpenSSL.
    static QStringList libraryNames();
    static TDependInfo getLibraryInfo(const QString& FileName);
    void MostrarInfoDependencias();

    kv::ClientDataSet* cdsMain;
    kv::DataSource* DtsMain;
    kv::DBGrid* DbgMain;

protected:
    void showEvent(QShowEvent* e) override;
};
