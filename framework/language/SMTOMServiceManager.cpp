/*
 * Describes an attachment service to the SOAP layer: record types first, then an index of them by
 * class name, then the operations whose members point at those types. The whole description is one
 * static object, built on first use, constant afterwards, and registered both at load and by each
 * client constructor. An operation name leads to its table entry: request() makes a record of the
 * entry's request type, and call() passes the entry, the endpoint and the filled record to the
 * SOAP client.
 */
#include "framework/language/SMTOMServiceManager.h"

#include "platform/text/Error.h"

#include <QHash>

using kv::soap::Kind;
using kv::soap::Member;
using kv::soap::Operation;
using kv::soap::RecordType;

namespace mtom {
namespace {

// dc and sv differ in the namespace alone: dc serves the data-contract records and P_KEY_FILE, sv
// the members in the service namespace. Swapping them changes an element's qualified name on the
// wire.
Member dc(const char* name, Kind kind, const RecordType* record = nullptr) {
    return Member{QLatin1String(name), kind, kContractNs, record, {}};
}
Member sv(const char* name, Kind kind, const RecordType* record = nullptr) {
    return Member{QLatin1String(name), kind, kServiceNs, record, {}};
}

// Members and the classes index hold addresses of records in this same object, so it must stay
// where it was built; a copy would still point into its source.
struct Tables {
    RecordType T_SALIDA, T_KEY_HEADER_ATACHMENT, T_KEY_DETAIL_ATACHMENT, T_KEY_FILE, T_FILE_DATABASE, T_INFO_FILE,
        ObjectFileMTOM, ObjectFileSOAP;
    kv::soap::Service service;
    QHash<QString, const RecordType*> classes;

    Tables() {
        T_SALIDA = {QStringLiteral("T_SALIDA"), kContractNs,
                    {dc("CODIGO_SALIDA", Kind::Int), dc("DESCRIPCION_SALIDA", Kind::Text)}};
        T_KEY_HEADER_ATACHMENT = {QStringLiteral("T_KEY_HEADER_ATACHMENT"), kContractNs,
                                  {dc("EMPRESA", Kind::Int), dc("GUID", Kind::Text)}};
        T_KEY_DETAIL_ATACHMENT = {QStringLiteral("T_KEY_DETAIL_ATACHMENT"), kContractNs,
                                  {dc("DETAIL", Kind::Int), dc("EMPRESA", Kind::Int), dc("HEADER", Kind::Int)}};
        T_KEY_FILE = {QStringLiteral("T_KEY_FILE"), kContractNs,
                      {dc("CODIGO_EMPLEADO", Kind::Int), dc("CODIGO_EMPRESA", Kind::Int), dc("CODIGO_PROGRAMA", Kind::Text),
                       dc("IDFLUJO", Kind::Int), dc("REGISTRO", Kind::Int)}};
        // dc has no argument for a client name, so this member is made first and adjusted before
        // it is copied into the list below; its wire name stays FILE.
        Member file = dc("FILE", Kind::Text);
        file.clientName = QStringLiteral("FILE_");
        T_FILE_DATABASE = {QStringLiteral("T_FILE_DATABASE"), kContractNs,
                           {dc("EMPRESA", Kind::Int), file, dc("GUID", Kind::Text), dc("LLAVE", Kind::Text),
                            dc("PROGRAMA", Kind::Text), dc("TABLA", Kind::Text), dc("Tipo", Kind::Int)}};
        T_INFO_FILE = {QStringLiteral("T_INFO_FILE"), kContractNs,
                       {dc("CODIGO_EMPRESA", Kind::Int), dc("CODIGO_MODULO", Kind::Text), dc("CODIGO_PROGRAMA", Kind::Text),
                        dc("EXTENSION", Kind::Text), dc("FECHA_DIGITALIZACION", Kind::Text),
                        dc("FECHA_PRODUCCION", Kind::Text), dc("IDENTIFICACION_EMPLEADO", Kind::Long),
                        dc("IP", Kind::Text), dc("MAQUINA", Kind::Text), dc("NOMBRE_ARCHIVO", Kind::Text),
                        dc("NOMBRE_PRESENTACION", Kind::Text), dc("NUMERO_FOLIOS", Kind::Int), dc("REGISTRO", Kind::Int),
                        dc("TIPO_DOCUMENTO", Kind::Int), dc("USUARIO", Kind::Text)}};
        ObjectFileMTOM = {QStringLiteral("ObjectFileMTOM"), kServiceNs,
                          {sv("InfoFile", Kind::Record, &T_FILE_DATABASE), sv("InfoMessage", Kind::Record, &T_SALIDA),
                           sv("ObjectFile", Kind::Bytes)}};
        Member options = sv("OptionsFile", Kind::Enum);
        options.enumNames = kOptions;
        ObjectFileSOAP = {QStringLiteral("ObjectFileSOAP"), kServiceNs,
                          {sv("InfoFile", Kind::Record, &T_INFO_FILE), sv("InfoMessage", Kind::Record, &T_SALIDA),
                           sv("ObjectFile", Kind::Bytes), options}};
        // Runs after the records are filled, because it reads their names. Each type is entered
        // twice: T_SALIDA and T_SALIDA2 both lead to the same record.
        for (const RecordType* t : {&T_SALIDA, &T_KEY_HEADER_ATACHMENT, &T_KEY_DETAIL_ATACHMENT, &T_KEY_FILE,
                                    &T_FILE_DATABASE, &T_INFO_FILE, &ObjectFileMTOM, &ObjectFileSOAP}) {
            classes.insert(t->name, t);
            classes.insert(t->name + QLatin1Char('2'), t);
        }

        service.name = QStringLiteral("IMTOMServiceManager");
        service.ns = kServiceNs;
        service.interfaceId = kInterfaceId;
        const Member bytesIn = sv("P_ObjectFileSOAP", Kind::Bytes);
        // The result member is named after the operation: DeleteFileOnDataBase answers with
        // DeleteFileOnDataBaseResult. It is in the contract namespace here, but in the service
        // namespace for the byte results below.
        auto salida = [&](const QString& op, QList<Member> in = {}) {
            add(op, std::move(in), {Member{op + QStringLiteral("Result"), Kind::Record, kContractNs, &T_SALIDA, {}}});
        };
        auto bytes = [&](const QString& op, QList<Member> in = {}) {
            add(op, std::move(in), {Member{op + QStringLiteral("Result"), Kind::Bytes, kServiceNs, nullptr, {}}});
        };
        // The parameter is called P_KEY_FILE whichever record it carries; the type passed decides
        // the fields inside, such as EMPRESA and GUID for T_KEY_HEADER_ATACHMENT.
        auto key = [&](const RecordType* type) { return QList<Member>{dc("P_KEY_FILE", Kind::Record, type)}; };
        addBody(QStringLiteral("LoadFileOnNativeStorage"), ObjectFileMTOM);
        salida(QStringLiteral("LoadFileOnNativeStorageLirmana"), {bytesIn});
        salida(QStringLiteral("MigrateFileOnNativeStorage"), {bytesIn});
        // Without a parameter list the request is an element with no members. The variant
        // ViewListOfAttachmentsW below takes its key as P_KEY_FILE instead.
        salida(QStringLiteral("ViewListOfAttachments"));
        bytes(QStringLiteral("GetFileFromNativeStorage"));
        salida(QStringLiteral("DropFileOnNativeStorage"));
        salida(QStringLiteral("DropAllFilesOnNativeStorage"));
        salida(QStringLiteral("CreateItemsAppSettings"));
        salida(QStringLiteral("SetDBConnectionAppSettings"), {sv("CONN", Kind::Text), sv("PROVIDER", Kind::Text)});
        salida(QStringLiteral("SetImpersonationAppSettings"),
               {sv("USER", Kind::Text), sv("PASSWORD", Kind::Text), sv("DOMAIN", Kind::Text)});
        salida(QStringLiteral("IsServiceOnline"));
        addBody(QStringLiteral("LoadFileInServer"), ObjectFileSOAP);
        bytes(QStringLiteral("GetFileUploadFromDataBase"));
        salida(QStringLiteral("DeleteFileOnDataBase"));
        salida(QStringLiteral("DeleteAllFileOnDataBase"));
        salida(QStringLiteral("GetFileNameFromDataBase"));
        salida(QStringLiteral("GetFileNameFromGuidW"), key(&T_KEY_HEADER_ATACHMENT));
        salida(QStringLiteral("GetFileNameFromDataBaseW"), key(&T_KEY_FILE));
        bytes(QStringLiteral("GetFileUploadFromDataBaseW"), key(&T_KEY_FILE));
        salida(QStringLiteral("DeleteFileOnDataBaseW"), key(&T_KEY_FILE));
        salida(QStringLiteral("DropFileOnNativeStorageW"), key(&T_KEY_DETAIL_ATACHMENT));
        bytes(QStringLiteral("GetFileFromNativeStorageW"), key(&T_KEY_DETAIL_ATACHMENT));
        bytes(QStringLiteral("GetFileFromStorageGUID"), key(&T_KEY_HEADER_ATACHMENT));
        salida(QStringLiteral("ViewListOfAttachmentsW"), key(&T_KEY_HEADER_ATACHMENT));
        // Must follow the last operation added, since it flags entries already in the list. The
        // match is by exact name: renaming either operation above without changing it here would
        // leave its CONN or PASSWORD parameter in an operation that is not flagged.
        for (Operation& op : service.operations)
            op.sendsSecrets = op.name == QLatin1String("SetDBConnectionAppSettings") ||
                              op.name == QLatin1String("SetImpersonationAppSettings");
    }

    QString action(const QString& op) const {
        return QStringLiteral("Talvern.MTOM.Documentation/IMTOMServiceManager/%operationName%")
            .replace(QStringLiteral("%operationName%"), op);
    }
    void add(const QString& name, QList<Member> in, QList<Member> out) {
        Operation op;
        op.name = name;
        op.action = action(name);
        op.request = RecordType{name, kServiceNs, std::move(in)};
        op.response = RecordType{name + QStringLiteral("Response"), kServiceNs, std::move(out)};
        service.operations << op;
    }
    // The record itself is the body's element, both ways.
    void addBody(const QString& name, const RecordType& record) {
        Operation op;
        op.name = name;
        op.action = action(name);
        // These are copies, so they have the content but not the address of the type recordType()
        // returns. The element is named after the record, ObjectFileMTOM for
        // LoadFileOnNativeStorage, and not after the operation.
        op.request = record;
        op.response = record;
        service.operations << op;
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Initialising this constant registers the service at load. The header's namespaces and kOptions
// precede it in this translation unit, so they are ready when Tables reads them.
const bool registeredAtLoad = (registerService(), true);

} // namespace

const kv::soap::Service& service() { return tables().service; }
// The lookup is case-sensitive, and value() gives null for a missing name without adding an entry.
// The pointer refers into the static table, so the caller must not delete it.
const RecordType* recordType(const QString& className) { return tables().classes.value(className); }
void registerService() { kv::soap::registerService(&service()); }

} // namespace mtom

SMTOMServiceManager::SMTOMServiceManager(QString url, kv::HttpSettings settings)
    : m_url(std::move(url)), m_client(std::move(settings)) {
    mtom::registerService();
}

kv::soap::Record SMTOMServiceManager::request(const QString& operation) {
    return kv::soap::Record(&mtom::service().requireOperation(operation).request);
}

// Pass the name that was given to request(): the operation is looked up again here, and the record
// goes to the client as it is.
kv::soap::Record SMTOMServiceManager::call(const QString& operation, const kv::soap::Record& request) {
    return m_client.call(m_url, mtom::service().requireOperation(operation), request);
}
