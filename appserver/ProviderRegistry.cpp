#include "appserver/ProviderRegistry.h"

#include "appserver/Schema.h"

namespace kv::server {
namespace {

// The columns of a table in schema order, without the surrogate keys the clients never see.
QString columnsOf(const char* table, const char* alias = nullptr) {
    QStringList cols;
    const TableDef* t = Schema::instance().table(QString::fromLatin1(table));
    for (const ColumnDef& c : t->columns)
        if (!c.identity) cols << (alias ? QString::fromLatin1(alias) + QLatin1Char('.') + c.name : c.name);
    return cols.join(QStringLiteral(", "));
}

ProviderDef fixed(const char* name, QString sql, const char* table = nullptr, QStringList key = {},
                  const char* companyParam = "P_COD_EMPR") {
    ProviderDef p;
    p.name = QString::fromLatin1(name);
    p.kind = ProviderKind::Fixed;
    p.sql = std::move(sql);
    if (table) p.mainTable = QString::fromLatin1(table);
    p.keyFields = std::move(key);
    if (companyParam) p.companyParam = QString::fromLatin1(companyParam);
    return p;
}

ProviderDef clientQuery(const char* name, const char* table = nullptr, QStringList key = {}) {
    ProviderDef p;
    p.name = QString::fromLatin1(name);
    p.kind = ProviderKind::ClientQuery;
    if (table) p.mainTable = QString::fromLatin1(table);
    p.keyFields = std::move(key);
    return p;
}

} // namespace

ProviderRegistry::ProviderRegistry() {
    const QString ciapi = columnsOf("GN_CIAPI");
    const QString deapi = columnsOf("GN_DEAPI");
    const QString drapi = columnsOf("GN_DRAPI");

    // The API groups of a company that the user may use: active groups granted in GN_UGAPI.
    ProviderDef giapi = fixed(
        "SPrvdrGnGiapiInfo",
        // The user's groups are read once (not once per group: the user is compared upper-cased,
        // so the key cannot serve a per-group lookup), which keeps the read linear in the groups.
        QStringLiteral("SELECT %1 FROM GN_GIAPI g WHERE g.COD_EMPR = :P_COD_EMPR AND g.IND_ACTI = 'S' AND "
                       "g.COD_GRUP IN (SELECT u.COD_GRUP FROM GN_UGAPI u WHERE u.COD_EMPR = :P_COD_EMPR "
                       "AND UPPER(u.COD_USUA) = UPPER(:P_COD_USUA)) ORDER BY g.COD_GRUP")
            .arg(columnsOf("GN_GIAPI", "g")));
    giapi.userParam = QStringLiteral("P_COD_USUA");
    m_providers << giapi;

    m_providers << fixed("SPrvdrGnCiapi",
                         QStringLiteral("SELECT %1 FROM GN_CIAPI WHERE COD_EMPR = :P_COD_EMPR AND COD_GRUP = :P_COD_GRUP "
                                        "ORDER BY COD_ENDP")
                             .arg(ciapi),
                         "GN_CIAPI", {"COD_EMPR", "COD_ENDP"});
    // One endpoint of a group, by its key: the command line finds the endpoint it consumes
    // without reading the whole group.
    m_providers << fixed("SPrvdrGnCiapiEndpoint",
                         QStringLiteral("SELECT %1 FROM GN_CIAPI WHERE COD_EMPR = :P_COD_EMPR AND COD_GRUP = :P_COD_GRUP "
                                        "AND COD_ENDP = :P_COD_ENDP")
                             .arg(ciapi),
                         "GN_CIAPI", {"COD_EMPR", "COD_ENDP"});
    m_providers << fixed("SPrvdrInternalCiapi",
                         QStringLiteral("SELECT %1 FROM GN_CIAPI WHERE COD_EMPR = :P_COD_EMPR AND COD_ENDP = :P_COD_ENDP")
                             .arg(ciapi),
                         "GN_CIAPI", {"COD_EMPR", "COD_ENDP"});
    for (const auto& [name, typ] : {std::pair{"SPrvdrGnDeapiHeader", "H"}, std::pair{"SPrvdrGnDeapiElements", "E"}})
        m_providers << fixed(name,
                             QStringLiteral("SELECT %1 FROM GN_DEAPI WHERE COD_EMPR = :P_COD_EMPR AND COD_ENDP = :P_COD_ENDP "
                                            "AND TYP_ITEM = '%2' ORDER BY SEC_ITEM")
                                 .arg(deapi, QLatin1String(typ)),
                             "GN_DEAPI", {"COD_EMPR", "COD_ENDP", "SEC_ITEM"});

    // Transactions and their request items. Opened without parameters they are empty: the
    // client appends the new rows and applies them.
    m_providers << fixed("SPridrGnDtapi",
                         QStringLiteral("SELECT %1 FROM GN_DTAPI WHERE COD_EMPR = :P_COD_EMPR AND IDE_TRAN = :P_IDE_TRAN")
                             .arg(columnsOf("GN_DTAPI")),
                         "GN_DTAPI", {"COD_EMPR", "IDE_TRAN"});
    for (const auto& [name, typ] : {std::pair{"SPrvdrGnDrapiHeader", "H"}, std::pair{"SPrvdrGnDrapiElements", "E"}}) {
        ProviderDef p = fixed(name,
                              QStringLiteral("SELECT %1 FROM GN_DRAPI WHERE COD_EMPR = :P_COD_EMPR AND IDE_TRAN = :P_IDE_TRAN "
                                             "AND TYP_ITEM = '%2' ORDER BY IDE_DRAP")
                                  .arg(drapi, QLatin1String(typ)),
                              "GN_DRAPI", {"COD_EMPR", "IDE_TRAN", "TYP_ITEM", "SEC_ITEM", "SEC_ITCT", "IDX_EXTN"});
        p.nullableKey = {QStringLiteral("SEC_ITCT"), QStringLiteral("IDX_EXTN")};
        m_providers << p;
    }

    // The query-by-example dataset of the catalogue: the client sends and rewrites its query.
    m_providers << clientQuery("SPrvdrGnInfoEmpty");

    // Process form.
    ProviderDef uempr = fixed("DtsPGnUempr",
                              QStringLiteral("SELECT %1 FROM GN_UEMPR WHERE UPPER(COD_USUA) = UPPER(:P_COD_USUA) "
                                             "ORDER BY COD_EMPR")
                                  .arg(columnsOf("GN_UEMPR")),
                              nullptr, {}, nullptr);
    uempr.userParam = QStringLiteral("P_COD_USUA");
    m_providers << uempr;
    m_providers << fixed("DtsGnEmpre",
                         QStringLiteral("SELECT COD_EMPR, INI_EMPR, NOM_EMPR, BMP_REPO, NIT_EMPR, PAI_EMPR FROM GN_EMPRE "
                                        "WHERE COD_EMPR = :PSM_COD_EMPR"),
                         nullptr, {}, "PSM_COD_EMPR");

    // Notes: the window sends its own queries; changes go to the notes tables only.
    m_providers << clientQuery("DtsPGnNotas", "GN_NOTAS", {"FOR_NOTA", "RMT_NOTA"});
    m_providers << clientQuery("DtsPGnConot", "GN_CONOT", {"FOR_NOTA", "RMT_NOTA", "COD_EMPR", "COD_EMPL"});
    m_providers << clientQuery("DtsPGnNfile", "GN_NFILE", {"FOR_NOTA", "RMT_NOTA", "RUT_FILE"});
    m_providers << fixed("DtsPGnUsuar", QStringLiteral("SELECT COD_USUA, NOM_USUA FROM GN_USUAR ORDER BY COD_USUA"),
                         nullptr, {}, nullptr);
    m_providers << clientQuery("DtsPExiste");

    ProviderDef temporal;
    temporal.name = QStringLiteral("DtsPTemporal");
    temporal.kind = ProviderKind::Temporal;
    m_providers << temporal;
}

const ProviderRegistry& ProviderRegistry::instance() {
    static const ProviderRegistry r;
    return r;
}

const ProviderDef* ProviderRegistry::find(const QString& name) const {
    for (const ProviderDef& p : m_providers)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

} // namespace kv::server
