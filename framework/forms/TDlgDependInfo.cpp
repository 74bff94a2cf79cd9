/*
 * Shows, in a read-only grid, one row for each listed library that the process already has mapped.
 * Every time the dialog is shown, the names from libraryNames go one by one through
 * getLibraryInfo, which asks the dynamic linker where the file is, and the answers become records
 * of cdsMain. The grid reads them through DtsMain, so the rows exist only in memory and are
 * rebuilt at the next showing.
 */
#include "framework/forms/TDlgDependInfo.h"

#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/text/Text.h"
#include "platform/ui/DBGrid.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVBoxLayout>
#include <dlfcn.h>
#include <link.h>

TDlgDependInfo::TDlgDependInfo(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("DlgDependInfo"));
    setWindowTitle(QStringLiteral("Librerías Vinculadas"));
    setWindowFlag(Qt::Tool);
    setMinimumWidth(629);
    resize(613, 260);
    // FormCreate: the in-memory table.
    cdsMain = new kv::ClientDataSet(this);
    cdsMain->setObjectName(QStringLiteral("cdsMain"));
    // The definitions must be in place before createDataSet. Their order is also the order in
    // which MostrarInfoDependencias passes the values to appendRecord.
    cdsMain->addFieldDef(kv::FieldDef{QStringLiteral("LIB_NOMB"), kv::FieldType::String, 255});
    cdsMain->addFieldDef(kv::FieldDef{QStringLiteral("LIB_FILE"), kv::FieldType::String, 1024});
    cdsMain->addFieldDef(kv::FieldDef{QStringLiteral("LIB_VERS"), kv::FieldType::String, 80});
    cdsMain->addFieldDef(kv::FieldDef{QStringLiteral("LIB_FECH"), kv::FieldType::String, 80});
    cdsMain->createDataSet();
    DtsMain = new kv::DataSource(this);
    DtsMain->setObjectName(QStringLiteral("DtsMain"));
    DtsMain->setDataSet(cdsMain);
    DbgMain = new kv::DBGrid(this);
    DbgMain->setObjectName(QStringLiteral("DbgMain"));
    DbgMain->setDataSource(DtsMain);
    DbgMain->setReadOnly(true);
    DbgMain->setColumns({{QStringLiteral("LIB_NOMB"), QStringLiteral("Nombre"), 140},
                         {QStringLiteral("LIB_FILE"), QStringLiteral("Ruta"), 205},
                         {QStringLiteral("LIB_VERS"), QStringLiteral("Versión"), 78},
                         {QStringLiteral("LIB_FECH"), QStringLiteral("Fecha"), 147}});
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(DbgMain);
}

TDlgDependInfo::~TDlgDependInfo() = default;

QStringList TDlgDependInfo::libraryNames() {
    // "libA.so, libB.so," gives two names, as blank pieces are dropped. A setting made only of
    // commas still counts as set and gives an empty list, not the default one.
    const QString setting = qEnvironmentVariable("KVELORIM_LIBRERIAS");
    if (!kv::trimmed(setting).isEmpty()) {
        QStringList names;
        for (const QString& n : setting.split(QLatin1Char(',')))
            if (!kv::trimmed(n).isEmpty()) names << kv::trimmed(n);
        return names;
    }
    return {QStringLiteral("libKVelorim.so"),    QStringLiteral("libMdlError.so"), QStringLiteral("libMdlNota.so"),
            QStringLiteral("libQt6Core.so.6"),   QStringLiteral("libQt6Widgets.so.6"),
            QStringLiteral("libcurl.so.4"),      QStringLiteral("libssl.so.3")};
}

TDependInfo TDlgDependInfo::getLibraryInfo(const QString& FileName) {
    TDependInfo r;
    const QByteArray name = QFile::encodeName(FileName);
    // RTLD_NOLOAD yields a handle only for a library already resident. It still adds a reference
    // to it, which the dlclose below gives back.
    void* handle = dlopen(name.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return r;
    try {
        link_map* map = nullptr;
        // The linker leaves l_name empty for the main program, which has no library path to show.
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
            r.FileName = FileName;
            const QFileInfo loaded(QFile::decodeName(map->l_name));
            r.Ruta = loaded.absolutePath();
            // The folder comes from the path as loaded, but version and date come from the file
            // behind any symbolic link: libcurl.so.4 may lead to libcurl.so.4.8.0.
            const QFileInfo real(loaded.canonicalFilePath());
            const QString realName = real.fileName();
            // In "libcurl.so.4.8.0" the mark is found at 7, so the version is the text from 11 on,
            // "4.8.0". A name that ends in ".so" has no such mark and its version stays empty.
            const qsizetype so = realName.indexOf(QLatin1String(".so."));
            if (so >= 0) r.Version = realName.mid(so + 4);
            if (real.exists()) r.Fecha = kv::formatDateTime(real.lastModified());
        }
    } catch (...) {
    }
    dlclose(handle);
    return r;
}

void TDlgDependInfo::MostrarInfoDependencias() {
    cdsMain->close();
    cdsMain->createDataSet();
    for (const QString& name : libraryNames()) {
        const TDependInfo info = getLibraryInfo(name);
        // An empty folder is how getLibraryInfo reports a library that is not loaded.
        if (kv::trimmed(info.Ruta).isEmpty()) continue;
        cdsMain->appendRecord({info.FileName, info.Ruta, info.Version, info.Fecha});
    }
    cdsMain->first();
}

void TDlgDependInfo::showEvent(QShowEvent* e) {
    MostrarInfoDependencias();
    QDialog::showEvent(e);
}
