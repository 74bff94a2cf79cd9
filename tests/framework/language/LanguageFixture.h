#pragma once
// A small real window and data module for the translation tests: labels, a button with a
// hint, a combo box, a label whose focus control is bound to a field, a data source and a
// data-set provider, a report with a memo view, a frame with components of its own.

#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "platform/text/Error.h"
#include "platform/ui/Components.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/Report.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "QtPrint.h"

// Publishes a DataSet but only hands data on: the walk must leave its fields alone.
class TestProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("DataSetProvider", "1")
    Q_PROPERTY(QObject* DataSet READ dataSet WRITE setDataSet)
public:
    using QObject::QObject;
    QObject* dataSet() const { return m_ds; }
    void setDataSet(QObject* ds) { m_ds = ds; }

private:
    QObject* m_ds = nullptr;
};

// A control whose caption cannot be written: the translation fails after it began.
class RefusingCaption : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
public:
    using QWidget::QWidget;
    QString caption() const { return QStringLiteral("Cerrar"); }
    void setCaption(const QString&) { throw kv::Error(QStringLiteral("no se puede escribir")); }
};

// Column titles in a published Titulos; its Items are not a plain string list.
class TitledGrid : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList Titulos READ titulos WRITE setTitulos)
    Q_PROPERTY(QVariantList Items READ items WRITE setItems)
public:
    using QWidget::QWidget;
    QStringList titulos() const { return m_titulos; }
    void setTitulos(const QStringList& t) { m_titulos = t; }
    QVariantList items() const { return m_items; }
    void setItems(const QVariantList& i) { m_items = i; }

private:
    QStringList m_titulos{QStringLiteral("Código"), QStringLiteral("Nombre")};
    QVariantList m_items{QStringLiteral("nombre")};
};

inline kv::ClientDataSet* localDataSet(QObject* owner, const QString& name,
                                       std::initializer_list<std::pair<const char*, const char*>> fields) {
    auto* ds = new kv::ClientDataSet(owner);
    ds->setObjectName(name);
    for (const auto& [field, label] : fields)
        ds->addFieldDef(kv::FieldDef{QLatin1String(field), kv::FieldType::String, 20, false});
    ds->createDataSet();
    for (const auto& [field, label] : fields)
        if (label) ds->findField(QLatin1String(field))->setDisplayLabel(QString::fromUtf8(label));
    return ds;
}

struct SmallWindow : QWidget {
    QLabel* LblNombre = kv::create<QLabel>(this, QStringLiteral("LblNombre"));
    QLabel* LblNumero = kv::create<QLabel>(this, QStringLiteral("LblNumero"));
    QPushButton* BtnGuardar = kv::create<QPushButton>(this, QStringLiteral("BtnGuardar"));
    QComboBox* CmbTipo = kv::create<QComboBox>(this, QStringLiteral("CmbTipo"));
    kv::ClientDataSet* Cds = nullptr;
    kv::ClientDataSet* CdsProv = nullptr;
    kv::DataSource* Dts = nullptr;
    kv::DBEdit* EdtEmpresa = nullptr;
    QLabel* LblEmpresa = nullptr;
    TestProvider* Prv = nullptr;
    kv::Report* Rpt = nullptr;
    kv::ReportMemoView* Memo = nullptr;
    QWidget* Frame = nullptr;
    QLabel* LblFrame = nullptr;
    TitledGrid* Grid = nullptr;

    SmallWindow() {
        setObjectName(QStringLiteral("FrmPrueba"));
        setWindowTitle(QStringLiteral("Guardar"));
        LblNombre->setText(QStringLiteral("  Nombre \t"));
        LblNumero->setText(QStringLiteral("Número"));
        BtnGuardar->setText(QStringLiteral("Guardar"));
        BtnGuardar->setToolTip(QStringLiteral("Guardar registro"));
        CmbTipo->addItems({QStringLiteral("Uno"), QStringLiteral("Dos"), QStringLiteral("Tres"),
                           QStringLiteral("Cuatro"), QStringLiteral("Cinco")});
        CmbTipo->setCurrentIndex(3);
        Cds = localDataSet(this, QStringLiteral("Cds"), {{"COD_EMPR", "Empresa"}, {"NOM_EMPR", "Nombre"}});
        kv::registerComponent(this, Cds);
        Dts = kv::create<kv::DataSource>(this, QStringLiteral("Dts"));
        Dts->setDataSet(Cds);
        EdtEmpresa = kv::create<kv::DBEdit>(this, QStringLiteral("EdtEmpresa"));
        EdtEmpresa->setDataSource(Dts);
        EdtEmpresa->setDataField(QStringLiteral(" cod_empr "));
        LblEmpresa = kv::create<QLabel>(this, QStringLiteral("LblEmpresa"));
        LblEmpresa->setText(QStringLiteral("Empresa:"));
        LblEmpresa->setBuddy(EdtEmpresa);
        CdsProv = localDataSet(this, QStringLiteral("CdsProv"), {{"COD_EMPR", "Empresa"}});
        Prv = kv::create<TestProvider>(this, QStringLiteral("Prv"));
        Prv->setDataSet(CdsProv);
        Rpt = kv::create<kv::Report>(this, QStringLiteral("Rpt"));
        Memo = kv::create<kv::ReportMemoView>(Rpt, QStringLiteral("MemoTitulo"));
        Memo->setMemo(QStringLiteral(" Listado "));
        Frame = kv::create<QWidget>(this, QStringLiteral("Frame"));
        LblFrame = kv::create<QLabel>(Frame, QStringLiteral("LblFrame"));
        LblFrame->setText(QStringLiteral("Guardar"));
        Grid = kv::create<TitledGrid>(this, QStringLiteral("Grid"));
    }
};

// A data module: its datasets are plain children, as the API data module makes them.
struct SmallDataModule : QObject {
    kv::ClientDataSet* CdsEmple = localDataSet(this, QStringLiteral("CdsEmple"),
                                               {{"COD_EMPL", "Empleado"}, {"NOM_EMPL", nullptr}});
    kv::DataSource* DtsEmple = new kv::DataSource(this);
    SmallDataModule() {
        setObjectName(QStringLiteral("DtmPrueba"));
        DtsEmple->setObjectName(QStringLiteral("DtsEmple"));
        DtsEmple->setDataSet(CdsEmple);
    }
};
