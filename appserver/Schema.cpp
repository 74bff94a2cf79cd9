#include "appserver/Schema.h"

namespace kv::server {
namespace {

using FT = FieldType;

ColumnDef str(const char* n, int size, bool req = false) { return {QString::fromLatin1(n), FT::String, size, req}; }
ColumnDef fix(const char* n, int size, bool req = false) { return {QString::fromLatin1(n), FT::FixedString, size, req}; }
ColumnDef sml(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::SmallInt, 0, req}; }
ColumnDef itg(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::Integer, 0, req}; }
ColumnDef flt(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::Float, 0, req}; }
ColumnDef dtm(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::DateTime, 0, req}; }
ColumnDef dat(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::Date, 0, req}; }
ColumnDef memo(const char* n, bool req = false) { return {QString::fromLatin1(n), FT::Memo, 0, req}; }
ColumnDef blob(const char* n) { return {QString::fromLatin1(n), FT::Blob, 0, false}; }

QList<ColumnDef> audit() { return {str("ACT_USUA", 8, true), dtm("ACT_HORA", true), str("ACT_ESTA", 1, true)}; }

TableDef makeTable(const char* name, QList<ColumnDef> cols, QStringList key, QList<QStringList> indexes = {}) {
    TableDef t;
    t.name = QString::fromLatin1(name);
    t.columns = audit() + cols;
    t.primaryKey = std::move(key);
    t.indexes = std::move(indexes);
    return t;
}

QString sqlType(const ColumnDef& c, Backend b) {
    const bool pg = b == Backend::PostgreSQL;
    switch (c.type) {
    case FT::String:
    case FT::FixedString:
    case FT::WideString:
        if (c.unbounded || c.size <= 0) return QStringLiteral("TEXT");
        return QStringLiteral("VARCHAR(%1)").arg(c.size);
    case FT::Memo: return QStringLiteral("TEXT");
    case FT::SmallInt: return QStringLiteral("SMALLINT");
    case FT::Integer: return QStringLiteral("INTEGER");
    case FT::LargeInt: return QStringLiteral("BIGINT");
    case FT::Float: return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    case FT::Date: return pg ? QStringLiteral("DATE") : QStringLiteral("DATE");
    case FT::DateTime: return pg ? QStringLiteral("TIMESTAMP") : QStringLiteral("TIMESTAMP");
    case FT::Boolean: return pg ? QStringLiteral("BOOLEAN") : QStringLiteral("INTEGER");
    case FT::Blob: return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    case FT::Unknown: break;
    }
    return QStringLiteral("TEXT");
}

} // namespace

const ColumnDef* TableDef::column(const QString& n) const {
    for (const ColumnDef& c : columns)
        if (c.name.compare(n, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

Schema::Schema() {
    // API groups, and the groups each user may use.
    m_tables << makeTable("GN_GIAPI",
                      {itg("CAS_CONT"), str("ADJ_GUID", 36), sml("COD_EMPR", true), itg("COD_GRUP", true),
                       str("NMB_GRUP", 100, true), str("DES_GRUP", 255, true), str("IND_ACTI", 1, true)},
                      {"COD_EMPR", "COD_GRUP"});
    m_tables << makeTable("GN_UGAPI", {sml("COD_EMPR", true), str("COD_USUA", 8, true), itg("COD_GRUP", true)},
                      {"COD_EMPR", "COD_USUA", "COD_GRUP"});
    m_tables << makeTable("GN_CIAPI",
                      {itg("CAS_CONT"), str("ADJ_GUID", 36), sml("COD_EMPR", true), sml("COD_ENDP", true),
                       itg("COD_GRUP", true), str("NMB_ENDP", 100, true), str("MET_ENDP", 1, true),
                       str("URL_ENDP", 100, true), str("RES_ENDP", 100, true), str("AUT_ENDP", 1, true),
                       str("AUT_USUA", 20), str("AUT_PASS", 20), str("AUT_TOKN", 500), str("DES_ENDP", 255, true),
                       str("BDY_FRMT", 1, true), str("AUT_UENP", 1), sml("AUT_CNDP"), str("AUT_ITEM", 20)},
                      {"COD_EMPR", "COD_ENDP"}, {{"COD_EMPR", "COD_GRUP"}});
    m_tables << makeTable("GN_DEAPI",
                      {sml("COD_EMPR", true), sml("COD_ENDP", true), sml("SEC_ITEM", true), str("NMB_ITEM", 100, true),
                       str("TYP_ITEM", 1, true), str("TYP_DATA", 1, true),
                       // Nullable: a null value is what makes an item take its value from
                       // another endpoint, and the clients read an empty text as null.
                       str("VAL_ITEM", 100), sml("SEC_ITCT"), str("USE_ENDP", 1), sml("END_CODE"),
                       str("VAL_ENDP", 20)},
                      {"COD_EMPR", "COD_ENDP", "SEC_ITEM"}, {{"COD_EMPR", "COD_ENDP", "SEC_ITCT"}});
    // Request items of a transaction. Array cells are numbered from the request's row count
    // and may share SEC_ITEM with an element or with a header item, and SEC_ITCT/IDX_EXTN
    // are null for most rows: no natural key holds every valid row, so a number the database
    // assigns is the key and the transaction columns are an index.
    {
        ColumnDef id{QStringLiteral("IDE_DRAP"), FT::LargeInt, 0, true, true};
        m_tables << makeTable("GN_DRAPI",
                          {id, sml("COD_EMPR", true), sml("COD_ENDP", true), str("IDE_TRAN", 36, true),
                           sml("SEC_ITEM", true), str("NMB_ITEM", 100, true), str("TYP_ITEM", 1, true),
                           // VAL_ITEM nullable: array elements and empty values are request
                           // rows too, and the clients read an empty text as null.
                           str("TYP_DATA", 1, true), str("VAL_ITEM", 100), sml("SEC_ITCT"), sml("IDX_EXTN")},
                          {"IDE_DRAP"}, {{"COD_EMPR", "IDE_TRAN", "TYP_ITEM", "SEC_ITEM"}, {"IDE_TRAN", "SEC_ITCT"}});
    }
    {
        ColumnDef men = str("MEN_RETO", 1000);
        men.unbounded = true; // failure texts longer than 1000 characters are kept whole
        m_tables << makeTable("GN_DTAPI",
                          {sml("COD_EMPR", true), sml("COD_ENDP", true), str("IDE_TRAN", 36, true), sml("COD_RETO"), men},
                          {"COD_EMPR", "IDE_TRAN"}, {{"COD_EMPR", "COD_ENDP", "ACT_HORA"}, {"IDE_TRAN"}});
    }
    // The call of a transaction: attempts made and when the call started (written before the
    // first byte is sent), the whole response (status, header lines, body as UTF-8 text), the
    // JSON text a caller gave to send and, from version 11, the request body exactly as sent in
    // either mode (CUE_SALI, under the response's size limit), which copy as curl replays.
    {
        ColumnDef sent = blob("CUE_SALI");
        sent.since = 11;
        TableDef t = makeTable("GN_RSAPI",
                               {sml("COD_EMPR", true), str("IDE_TRAN", 36, true), sml("NUM_INTE", true),
                                dtm("FEC_INIC", true), sml("COD_HTTP"), memo("ENC_RESP"), blob("CUE_RESP"),
                                blob("CUE_ENVI"), sent},
                               {"COD_EMPR", "IDE_TRAN"});
        t.since = 3;
        m_tables << t;
    }
    // What each call of a transaction really did (main call and the internal calls that fetched
    // its values, numbered in the order they ran): times in ms, bytes, the remote address and
    // the TLS session with the server certificate. Never a header value or a body.
    {
        // From version 13, the proxy the call went through (its address, no credentials).
        ColumnDef proxy = str("DIR_PROX", 255);
        proxy.since = 13;
        TableDef t = makeTable("GN_EVAPI",
                               {sml("COD_EMPR", true), str("IDE_TRAN", 36, true), sml("SEC_LLAM", true),
                                str("TIP_LLAM", 1, true), str("URL_LLAM", 255), dtm("FEC_INIC", true),
                                sml("NUM_INTE"), sml("COD_HTTP"), sml("COD_RETO"), flt("TIE_TOTA"), flt("TIE_CONE"),
                                flt("TIE_TLS"), flt("TIE_PRIM"), itg("BYT_ENVI"), itg("BYT_RECI"), str("DIR_REMO", 64),
                                itg("PUE_REMO"), str("VER_TLS", 20), str("CIF_TLS", 100), str("HUE_CERT", 95),
                                str("SUJ_CERT", 500), str("EMI_CERT", 500), dtm("VEN_CERT"), str("TXT_ERRO", 1000), proxy},
                               {"COD_EMPR", "IDE_TRAN", "SEC_LLAM"});
        t.since = 8;
        m_tables << t;
    }
    // The public keys an endpoint's server must present ("sha256//BASE64", several joined by ";").
    {
        TableDef t = makeTable("GN_PCAPI", {sml("COD_EMPR", true), sml("COD_ENDP", true), str("PIN_CLAV", 500, true)},
                               {"COD_EMPR", "COD_ENDP"});
        t.since = 8;
        m_tables << t;
    }
    // The data-driven runs: the run and row each transaction was sent for.
    {
        TableDef t = makeTable("GN_CRAPI",
                               {sml("COD_EMPR", true), str("IDE_TRAN", 36, true), str("IDE_CORR", 36, true),
                                itg("NUM_FILA", true)},
                               {"COD_EMPR", "IDE_TRAN"}, {{"COD_EMPR", "IDE_CORR", "NUM_FILA"}});
        t.since = 8;
        m_tables << t;
    }
    // What a run expects of every response (`run --expect`), in the order given, so that a
    // resumed run judges its rows by the same ones.
    {
        TableDef t = makeTable("GN_EXAPI",
                               {sml("COD_EMPR", true), str("IDE_CORR", 36, true), sml("SEC_EXPE", true),
                                str("TXT_EXPE", 500, true)},
                               {"COD_EMPR", "IDE_CORR", "SEC_EXPE"});
        t.since = 9;
        m_tables << t;
    }
    // The data-driven runs themselves, stored before a run prints its identifier, so every run
    // printed can be resumed even when it stopped before its first row.
    {
        TableDef k = makeTable("GN_IKAPI", {sml("COD_EMPR", true), sml("COD_ENDP", true)}, {"COD_EMPR", "COD_ENDP"});
        k.since = 12; // endpoints whose calls carry an Idempotency-Key header
        m_tables << k;
        TableDef t = makeTable("GN_COAPI", {sml("COD_EMPR", true), str("IDE_CORR", 36, true), sml("COD_ENDP", true)},
                               {"COD_EMPR", "IDE_CORR"});
        t.since = 12;
        m_tables << t;
    }
    // Users, their login secret, the companies they may enter.
    m_tables << makeTable("GN_USUAR",
                      {str("COD_USUA", 8, true), str("NOM_USUA", 40, true), sml("COD_LANG"), str("USU_MBOX", 100),
                       str("PAS_MBOX", 100), str("IND_BLOQ", 1, true)},
                      {"COD_USUA"});
    m_tables << makeTable("GN_UCLAV",
                      {str("COD_USUA", 8, true), str("ALG_CLAV", 20, true), itg("ITE_CLAV", true),
                       str("SAL_CLAV", 64, true), str("HAS_CLAV", 128, true)},
                      {"COD_USUA"});
    m_tables << makeTable("GN_UEMPR",
                      {str("COD_USUA", 8, true), sml("COD_EMPR", true), str("TIP_USUA", 1, true), str("PER_USUA", 10)},
                      {"COD_USUA", "COD_EMPR"});
    m_tables << makeTable("GN_EMPRE",
                      {sml("COD_EMPR", true), fix("INI_EMPR", 10, true), fix("NOM_EMPR", 80, true), blob("BMP_REPO"),
                       flt("NIT_EMPR", true), sml("PAI_EMPR")},
                      {"COD_EMPR"});
    {
        ColumnDef id{QStringLiteral("NUM_SESI"), FT::LargeInt, 0, true, true};
        m_tables << makeTable("GN_SESIO",
                          {id, str("COD_USUA", 8, true), str("NOM_PROG", 40), sml("COD_EMPR"), str("DIR_IPAD", 64),
                           str("PRO_TOCO", 20), dtm("FEC_ENTR", true), dtm("FEC_SALI")},
                          {"NUM_SESI"}, {{"COD_USUA", "FEC_ENTR"}});
    }
    // Services, process flags, consecutive numbers.
    m_tables << makeTable("GN_WEBSE", {str("TIP_SERV", 3, true), str("WES_URLU", 255, true), str("DES_SERV", 100)},
                      {"TIP_SERV"});
    m_tables << makeTable("GN_DZEL", {str("COD_PROG", 40, true), str("COD_VARI", 8, true)}, {"COD_PROG", "COD_VARI"});
    m_tables << makeTable("GN_ZELF",
                      {sml("EMP_VARI", true), sml("PAI_VARI", true), str("COD_VARI", 8, true), memo("DES_VARI"),
                       fix("VAL_VARI", 100)},
                      {"EMP_VARI", "PAI_VARI", "COD_VARI"});
    m_tables << makeTable("GN_DOCUM",
                      {sml("COD_EMPR", true), sml("COD_DOCU", true), str("CON_LINE", 1, true), sml("COD_CONS")},
                      {"COD_EMPR", "COD_DOCU"});
    m_tables << makeTable("GN_CONSE",
                      {sml("COD_EMPR", true), sml("COD_CONS", true), itg("NUM_CONS", true), str("PER_CONS", 1, true)},
                      {"COD_EMPR", "COD_CONS"});
    m_tables << makeTable("GN_PERCO",
                      {sml("COD_EMPR", true), sml("COD_CONS", true), sml("ANO_PERI", true), sml("MES_PERI", true),
                       itg("NUM_CONS", true), itg("MAX_CONS", true)},
                      {"COD_EMPR", "COD_CONS", "ANO_PERI", "MES_PERI"});
    // Notes, their mail details and files.
    m_tables << makeTable("GN_NOTAS",
                      {fix("FOR_NOTA", 20, true), itg("RMT_NOTA", true), fix("CAM_NOTA", 8), fix("CON_CAMP", 255),
                       str("ALE_NOTA", 1), str("TIP_ALER", 1), dtm("FEC_ALER"), str("CUM_ALER", 1),
                       str("TEM_NOTA", 50, true), str("PRI_ALER", 1), str("COR_ALER", 1), str("USU_NOTA", 8),
                       str("USU_ALTE", 8), dtm("FEC_NOTA"), str("DES_NOT1", 50), str("DES_NOT2", 50),
                       str("DES_NOT3", 50), str("DES_NOT4", 50), str("DES_NOT5", 50), str("MOS_NOTA", 1),
                       memo("LIT_NOTA")},
                      {"FOR_NOTA", "RMT_NOTA"}, {{"USU_NOTA"}});
    m_tables << makeTable("GN_CONOT",
                      {fix("FOR_NOTA", 20, true), itg("RMT_NOTA", true), sml("COD_EMPR", true), flt("COD_EMPL", true)},
                      {"FOR_NOTA", "RMT_NOTA", "COD_EMPR", "COD_EMPL"});
    m_tables << makeTable("GN_NFILE",
                      {fix("FOR_NOTA", 20, true), itg("RMT_NOTA", true), fix("RUT_FILE", 250, true), fix("DES_FILE", 255)},
                      {"FOR_NOTA", "RMT_NOTA", "RUT_FILE"});
    // The last number handed out for the notes of each form, and the content of the files
    // attached to notes (stored when attached, so every computer and server reads the same
    // bytes), with their size and SHA-256.
    {
        TableDef n = makeTable("GN_NUNOT", {fix("FOR_NOTA", 20, true), itg("ULT_NOTA", true)}, {"FOR_NOTA"});
        n.since = 7;
        m_tables << n;
        TableDef c = makeTable("GN_NFCON",
                               {fix("FOR_NOTA", 20, true), itg("RMT_NOTA", true), fix("RUT_FILE", 250, true),
                                {QStringLiteral("TAM_FILE"), FT::LargeInt, 0, true}, str("SHA_FILE", 64, true),
                                blob("CON_FILE")},
                               {"FOR_NOTA", "RMT_NOTA", "RUT_FILE"});
        c.since = 7;
        m_tables << c;
    }
    // Personnel: the biodata and contract columns the query-by-example filters name.
    m_tables << makeTable("BI_EMPLE",
                      {sml("COD_EMPR", true), flt("COD_EMPL", true), str("NOM_EMPL", 40), str("APE_EMPL", 40),
                       str("TIP_DOCU", 2), str("COD_INTE", 20), str("SEX_EMPL", 1), str("NAC_IONA", 20),
                       dat("FEC_NACI"), str("EST_CIVI", 1)},
                      {"COD_EMPR", "COD_EMPL"});
    m_tables << makeTable("NM_CONTR",
                      {sml("COD_EMPR", true), flt("COD_EMPL", true), sml("NRO_CONT", true), str("COD_CARG", 20),
                       str("COD_CCOS", 20), str("COD_CENP", 20), str("COD_AREA", 20), str("COD_GPRO", 20),
                       str("COD_TNOM", 20), str("TIP_CONT", 20), str("TIP_SALA", 20), str("FOR_PAGO", 20),
                       str("COD_ARBO", 20), str("IDE_ARBO", 20), str("COD_NIV1", 20), str("COD_NIV2", 20),
                       str("COD_NIV3", 20), str("COD_NIV4", 20), str("COD_NIV5", 20), str("COD_NIV6", 20),
                       str("COD_NIV7", 20), str("RMT_NIVE", 20), dat("FEC_INGR"), str("IND_ACTI", 1)},
                      {"COD_EMPR", "COD_EMPL", "NRO_CONT"});

    for (const TableDef& t : m_tables)
        for (const ColumnDef& c : t.columns)
            if (!m_anyColumn.contains(c.name)) m_anyColumn.insert(c.name, &c);
}

const Schema& Schema::instance() {
    static const Schema s;
    return s;
}

int Schema::latestVersion() { return 13; }

const TableDef* Schema::table(const QString& name) const {
    for (const TableDef& t : m_tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

const ColumnDef* Schema::column(const QString& name, const QString& preferredTable) const {
    if (!preferredTable.isEmpty())
        if (const TableDef* t = table(preferredTable))
            if (const ColumnDef* c = t->column(name)) return c;
    return m_anyColumn.value(name.toUpper(), nullptr);
}

FieldDef Schema::fieldDef(const ColumnDef& c) {
    FieldDef f;
    f.name = c.name;
    f.type = c.type;
    f.size = c.size;
    f.required = c.required;
    f.readOnly = c.identity;
    return f;
}

QStringList Schema::createTable(const TableDef& t, Backend b) const {
    QStringList cols;
    bool inlineKey = false;
    for (const ColumnDef& c : t.columns) {
        if (c.since > t.since) continue; // added by its own step
        QString line = c.name + QLatin1Char(' ');
        if (c.identity) {
            line += b == Backend::PostgreSQL ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                             : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
            inlineKey = true;
        } else {
            line += sqlType(c, b);
            if (c.required) line += QStringLiteral(" NOT NULL");
        }
        cols << line;
    }
    if (!inlineKey && !t.primaryKey.isEmpty())
        cols << QStringLiteral("PRIMARY KEY (%1)").arg(t.primaryKey.join(QStringLiteral(", ")));
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(t.name, cols.join(QStringLiteral(",\n  ")));
    int n = 0;
    for (const QStringList& idx : t.indexes)
        out << QStringLiteral("CREATE INDEX %1_I%2 ON %1 (%3)").arg(t.name).arg(++n).arg(idx.join(QStringLiteral(", ")));
    return out;
}

QStringList Schema::migration(int fromVersion, int toVersion, Backend backend) const {
    QStringList out;
    for (int v = fromVersion + 1; v <= toVersion; ++v) {
        if (v == 1)
            for (const TableDef& t : m_tables)
                if (t.since == 1) out << createTable(t, backend);
        // Later versions add their statements here, one block per version.
        if (v == 2 && backend == Backend::PostgreSQL) {
            // The company context of each client connection, written by the server only; a
            // client backend reads its own row (its pid and start time) and nothing else.
            out << QStringLiteral("CREATE TABLE KV_CLIENT_CONTEXT (PID INTEGER PRIMARY KEY, STARTED TIMESTAMPTZ NOT NULL, "
                                  "COD_USUA VARCHAR(8) NOT NULL, COMPANIES SMALLINT[] NOT NULL)")
                << QStringLiteral("ALTER TABLE KV_CLIENT_CONTEXT ENABLE ROW LEVEL SECURITY")
                << QStringLiteral("CREATE POLICY KV_SESION ON KV_CLIENT_CONTEXT FOR SELECT USING (PID = "
                                  "pg_catalog.pg_backend_pid() AND STARTED = (SELECT a.backend_start FROM "
                                  "pg_catalog.pg_stat_get_activity(pg_catalog.pg_backend_pid()) a))");
        }
        if (v == 3)
            for (const TableDef& t : m_tables)
                if (t.since == 3) out << createTable(t, backend);
        if (v == 4)
            // The transaction log of a company, newest first ("log", the log window).
            out << QStringLiteral("CREATE INDEX GN_DTAPI_I3 ON GN_DTAPI (COD_EMPR, ACT_HORA)");
        if (v == 7)
            for (const TableDef& t : m_tables)
                if (t.since == 7) out << createTable(t, backend);
        if (v == 8)
            for (const TableDef& t : m_tables)
                if (t.since == 8) out << createTable(t, backend);
        if (v == 9)
            for (const TableDef& t : m_tables)
                if (t.since == 9) out << createTable(t, backend);
        if (v == 10 && backend == Backend::PostgreSQL)
            // A client backend finds its own start time without the activity view, which a
            // hardened site closes to the clients' role (it shows other backends' statements).
            out << QStringLiteral("DROP POLICY KV_SESION ON KV_CLIENT_CONTEXT")
                << QStringLiteral("CREATE POLICY KV_SESION ON KV_CLIENT_CONTEXT FOR SELECT USING (PID = "
                                  "pg_catalog.pg_backend_pid() AND STARTED = (SELECT pg_catalog.pg_stat_get_backend_start(b) "
                                  "FROM pg_catalog.pg_stat_get_backend_idset() b WHERE pg_catalog.pg_stat_get_backend_pid(b) "
                                  "= pg_catalog.pg_backend_pid()))");
        if (v == 12)
            for (const TableDef& t : m_tables)
                if (t.since == 12) out << createTable(t, backend);
        // Columns added to tables that already exist.
        for (const TableDef& t : m_tables)
            for (const ColumnDef& c : t.columns)
                if (c.since == v && t.since < v)
                    out << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(t.name, c.name, sqlType(c, backend));
        if (v == 6) {
            // Sessions of the network server, by the SHA-256 of their token (times in ms since
            // the epoch, UTC), and the replies of the changes each session made, by request id.
            const bool pg = backend == Backend::PostgreSQL;
            out << QStringLiteral("CREATE TABLE KV_SESION (\n  HAS_SESI VARCHAR(64) NOT NULL PRIMARY KEY,\n"
                                  "  NUM_SESI BIGINT NOT NULL,\n  COD_USUA VARCHAR(8) NOT NULL,\n  COD_EMPR SMALLINT,\n"
                                  "  USO_SESI BIGINT NOT NULL,\n  EXP_SESI BIGINT NOT NULL\n)");
            out << QStringLiteral("CREATE INDEX KV_SESION_I1 ON KV_SESION (EXP_SESI)");
            out << QStringLiteral("CREATE TABLE KV_PETIC (\n  NUM_SESI BIGINT NOT NULL,\n  IDE_PETI VARCHAR(36) NOT NULL,\n"
                                  "  RES_PETI %1 NOT NULL,\n  FEC_PETI BIGINT NOT NULL,\n  PRIMARY KEY (NUM_SESI, IDE_PETI)\n)")
                       .arg(pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB"));
        }
    }
    return out;
}

} // namespace kv::server
