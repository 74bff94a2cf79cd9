#pragma once
// The root of the client windows: the remote-function call through the server's Generic,
// the language start-up and translation, the run-time component list, the export-with-
// detail registry and small interface utilities for derived windows.

#include "framework/forms/TKListComponents.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class SDCOMConnection;
class SClientDataSet;
namespace kv {
class AppServer;
class ClientDataSet;
class PageControl;
} // namespace kv

class TFrmCliAncestro : public QWidget {
    Q_OBJECT
public:
    explicit TFrmCliAncestro(QWidget* parent = nullptr);
    ~TFrmCliAncestro() override;

    // ---- remote functions: 0 success, 1 failure with the message in pStError (or the
    // server's own code). Never raise for server or transport errors.
    int ExecRemoteFunction(SDCOMConnection& DCOMConn, const QString& FunctionName, const QVariant& pDataIn,
                           QVariant& pDataOut, QString& pStError);
    static int ExecRemoteFunctionTS(kv::AppServer& DCOMConn, const QString& FunctionName,
                                    const QVariant& pDataIn, QVariant& pDataOut, QString& pStError);

    // ---- language
    void InicLanguage(SClientDataSet* pCdsTemporal, const QString& gStCodiUsua, const QString& gStNombProg);
    void Traducir(QObject* aTarget);

    // ---- run-time components (created by the process form's creation, freed by its destroy)
    static TKListComponents* ListComponents();
    static void CreateListComponents();
    static void FreeListComponents();

    // ---- export with detail (shared by every window of the module)
    void ExportarConDetalle_Agregar(kv::ClientDataSet* aDataSet, const QString& aTitulo,
                                    std::function<void(QObject*)> aOnBeforeExport = {});
    void ExportarConDetalle_Eliminar(kv::ClientDataSet* aDataSet);
    static TKDatasetToExportList* ExportList(); // null before the first Agregar

    // ---- utilities
    // The chosen option's index, -1 when cancelled or nothing was chosen.
    int InputOptionSelect(const QString& aCaption, const QStringList& aOptions, int aDefault,
                          const QString& aGroupCaption = {});
    static void CenterControl(QWidget* aControl, QWidget* aParent, bool doVertical);
    // An invalid colour stands for "no colour": the control's colour is left as it is.
    static void PropagateEnable(QWidget* aControl, bool Value, const QColor& aClEnabled = {},
                                const QColor& aClDisabled = {});
    static void PropagateEnable(const QList<QWidget*>& aControls, bool Value, const QColor& aClEnabled = {},
                                const QColor& aClDisabled = {});
    static void SetPageControlTab(kv::PageControl* aPageControl, int aPageIndex, bool ActivePageTabVisible,
                                  bool HideTabs);
    // An invalid QVariant is the empty value; a null one (isNull) is Null.
    static QVariant ValOfVarArray(const QVariant& Value, int ValIndex, const QVariant& DefaultValue = {});
    QString CopyFromTo(const QString& S, const QString& A, const QString& B, bool IncludeAB) const;

    // Shows the linked-libraries dialog modally.
    void MostrarDependencias();

    // The language component shared by the windows of the module (in the component list).
    QObject* languageComponent() const;
};
