#pragma once
// The catalogue window: the module's main window, a process window showing for the current
// company and user the API groups they may use and, under each, its endpoints (loaded on
// the group's first expansion). An endpoint's context menu opens the request window by
// parameters or with a JSON body.

#include "framework/forms/TFrmFormaProcesos.h"
#include "framework/controls/TKsCmbCodigo.h"
#include "windows/TFrmRequestStruct.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTreeWidgetItem>
#include <optional>
#include <variant>

class QMenu;
class QTreeWidget;
class TDtmVelorim;
class TFrmRequestStruct;

struct TRecInfoGrupo {
    qint32 CodGrup = 0;
    QString NbmGrup;
};
using PRecInfoGrupo = TRecInfoGrupo*;

struct TRecInfoEndpoint {
    qint32 CodEmpr = 0;
    qint32 CodGrup = 0;
    qint32 CodEndp = 0;
    QString NbmEndp;
    QString UrlEndp;
};

// A tree node with its record; the record lives and dies with the node.
class TCatalogueNode : public QTreeWidgetItem {
public:
    explicit TCatalogueNode(TRecInfoGrupo rec);
    explicit TCatalogueNode(TRecInfoEndpoint rec);
    int ImageIndex() const { return m_imageIndex; }
    TRecInfoGrupo* grupo() { return std::get_if<TRecInfoGrupo>(&m_record); }
    TRecInfoEndpoint* endpoint() { return std::get_if<TRecInfoEndpoint>(&m_record); }

private:
    std::variant<TRecInfoGrupo, TRecInfoEndpoint> m_record;
    int m_imageIndex = 0;
};

class TFrmVelorim : public TFrmFormaProcesos {
    Q_OBJECT
public:
    TFrmVelorim(TDtmVelorim* dtm, QWidget* parent = nullptr);
    ~TFrmVelorim() override;

    QTreeWidget* VirtualStringTree;
    QList<QIcon> ImageListArbol; // 1 group, 2 endpoint
    QMenu* PopupMenuCatalogo;
    QAction *EstructuraEndpoint, *ConsumirEndpointJSON;

    void FormCreate() override;
    void cmbEmpresaChange() override;
    // Fills a group's endpoints when it has none yet; a failure is shown and the node stays
    // expandable (filled again on the next expansion).
    void VirtualStringTreeExpanding(QTreeWidgetItem* node);
    void EstructuraEndpointClick();
    void ConsumirEndpointJSONClick();
    void FillGroupsByPermissions();
    void AddParentGroupNode();
    void FillEndpointsByGroup(PRecInfoGrupo pRec, QTreeWidgetItem* node);
    // The node of the endpoint at `row` (0-based) of SClntGnCiapi, read without moving to it.
    TCatalogueNode* AddEndpointNode(int row);

    TDtmVelorim* DtmVelorim() const { return m_dtm; }
    // The request window while it is open (null otherwise).
    TFrmRequestStruct* FrmRequestStruct() const { return m_request; }

private:
    TCatalogueNode* selectedEndpoint() const;
    // The notes button follows the tree: the highlighted endpoint's notes; none for a group.
    void followSelection();
    void openRequest(bool json);
    TDtmVelorim* m_dtm;
    QPointer<TFrmRequestStruct> m_request;
    bool m_userSet = false;
    std::optional<QList<QTreeWidgetItem*>> m_pending; // groups read, not yet in the tree
};
