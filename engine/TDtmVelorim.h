#pragma once
// The API data module: every dataset of the consumption engine, the catalogue and
// request-structure operations, the JSON request builder, endpoint invocation, the transaction
// log and the values fetched from other endpoints.
//
// The module owns its datasets (QObject children named as the components they stand for) and
// both HTTP clients. Its remote datasets use the one connection passed in. Everything runs on the
// calling thread; the HTTP senders block until the exchange and the transaction update end, and
// raise nothing but RequestNotSaved (the request rows held back for the call could not be stored,
// and nothing was sent): the outcome is the returned text and LastResultCode().

#include "engine/ComplexList.h"
#include "engine/EndpointInfo.h"
#include "engine/TokenStore.h"
#include "platform/net/HttpClient.h"
#include "platform/text/Error.h"
#include "shell/SClientDataSet.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QStringList>
#include <functional>
#include <array>
#include <memory>
#include <QSet>
#include <optional>

class SDCOMConnection;
class SDataSource;

class TDtmVelorim : public QObject {
    Q_OBJECT
public:
    explicit TDtmVelorim(SDCOMConnection* connection, QObject* owner = nullptr,
                         const kv::HttpSettings& http = kv::HttpSettings::fromEnvironment());
    ~TDtmVelorim() override;

    // ---- properties
    const QString& Usuario() const { return FStCodUsua; }
    void setUsuario(const QString& v) { FStCodUsua = v; }
    qint16 Empresa() const { return FSmCodEmpr; }
    void setEmpresa(qint16 v) { FSmCodEmpr = v; }
    bool Transaction() const { return FBoCommitTransaction; }
    void setTransaction(bool v) { FBoCommitTransaction = v; }
    // Identifier of the transaction being prepared (empty before the first one).
    const QString& IdeTran() const { return FStIdeTran; }
    // The Idempotency-Key of the next main call, on an endpoint that sends one: the transaction
    // id of an earlier call of the same operation (a resend), instead of its own.
    void setIdempotencyKey(const QString& key) { m_idempotencyKey = key; }
    // Array rows entered per array element (key: the element's SEC_ITEM as decimal text).
    kv::ComplexList& Complex() {
        keepArrayRows();
        return FComplex;
    }
    // Result code of the last call sent by ConsumeApiOnDemand / SendInfoJsonToAPI /
    // SendInfoFormToAPI: 0 success, -1 failure; 1 when nothing was sent (no call yet, or a
    // body format other than "J" and "F").
    int LastResultCode() const { return m_lastResultCode; }
    // The last call's whole answer: the status line, CR LF and the whole body (the result text
    // is cut to 999 characters); the result text itself when no reply arrived.
    const QString& LastWholeResponse() const { return m_lastWholeResponse; }
    // The last call's HTTP status (0: no reply arrived) and its body as UTF-8 text.
    int LastHttpStatus() const { return m_lastHttpStatus; }
    const QByteArray& LastResponseBody() const { return m_lastResponseBody; }
    // Attempts the last call made (0: it never started).
    int LastAttempts() const { return m_lastAttempts; }
    // Values of the prepared request that could not be fetched from their endpoint, each as the
    // text that stops the call ("No se obtuvo el valor de ...").
    QStringList UnobtainedValues() const;
    SDCOMConnection* Connection() const { return m_connection; }
    // Points the module and every remote dataset of it at `connection` (the catalogue
    // window's, which exists only after the module was created).
    void setConnection(SDCOMConnection* connection);

    // ---- datasets (objectName = the member's name)
    SClientDataSet* SClntGnCiapiInfo;
    SClientDataSet* SClntDtStGnInfoEmpty;
    SClientDataSet* SClntGnCiapi;
    SClientDataSet* SClntGnDepaiHeader;
    SClientDataSet* SClntGnDeapiElements;
    SClientDataSet* SClntTemporal;
    SClientDataSet* SClntGndtapi;
    SClientDataSet* SClntGnDrapiHeader;
    SClientDataSet* SClntGnDrapiElements;
    kv::ClientDataSet* ClntExtendedData;
    SClientDataSet* SClntInternalCiapi;
    SClientDataSet* SClntInternalElements;
    SClientDataSet* SClntGnInternalHeader;

    SDataSource* SDtsGnCiapi;
    SDataSource* SDtsGnDtapi;
    SDataSource* SDtsGnDrapiHeader;
    SDataSource* SDtsGnDrapiElements;
    SDataSource* SDtsExtendedData;

    // The two HTTP clients: the main call and the internal calls.
    kv::HttpClient& IdHTTPAPI() { return *m_httpApi; }
    kv::HttpClient& IdHTTPInternal() { return *m_httpInternal; }

    // ---- catalogue and structure
    bool OpenDataQuerys();
    bool LocalizeDataGroupApis(int pCodGrup);
    bool LocalizeEndpointApis(int pCodEndp);
    bool OpenInfoDataHeadersFromDataBase();
    bool OpenInfoDataElementsFromDataBase();
    // Off (the default), the two above read the endpoint's structure from the server for every
    // transaction. On (a headless run of many transactions of one endpoint), the structure read
    // for an endpoint, and the columns of its arrays, are kept and copied into every transaction;
    // values fetched from other endpoints are still fetched for each one.
    void setKeepStructure(bool on);
    bool SetSQLInfoEmptyDataSet(int pCodEmpr);

    // ---- JSON request builder
    QString BuildJsonRequest();
    QString GetJSonFromArrayType(int pSecItem);
    static QString ConvertDateToJSONFormat(const QString& pDate);

    // ---- invocation
    QString ConsumeApiOnDemand(kv::ClientDataSet& pData);
    QString SendInfoJsonToAPI(const QString& pJSON);
    // The body of a form endpoint, built from the request rows as it will be sent (values from
    // other endpoints as they were fetched into the rows), for the user to see.
    QString BuildFormRequest();
    QString SendInfoFormToAPI();
    bool SetupHandlerByConsume(const QString& pURL);
    QString GetValueToken();

    // ---- transaction log
    // The request rows AddExtendedDataToDataBase saves travel with the call's start record, in
    // one write; off (the default), the row AddRequestTransactioToDataBase opens is stored at
    // once, as the windows rely on; on, it travels with them too (headless callers, where
    // nothing else can happen between opening and saving a transaction). Either way, what is
    // held back is sent before anything else the module writes, when a new transaction opens,
    // on a drop, and when the module goes.
    void setSaveTransactionWithCall(bool v) { m_saveTransactionWithCall = v; }
    // Raised by the write that sent rows held back when their dataset's reconcile handler
    // raised (its message); the call they were held for is not sent.
    class RequestNotSaved : public kv::DatabaseError {
    public:
        using kv::DatabaseError::DatabaseError;
    };
    bool saveTransactionWithCall() const { return m_saveTransactionWithCall; }
    static QString CreateGuidToFile();
    bool AddRequestTransactioToDataBase();
    bool AddExtendedDataToDataBase();
    bool DropTransactioToDataBase();
    bool SetInfoValuesTransaction();

    // ---- internal consumption
    QString GetValueOfElement(kv::ClientDataSet& pData);
    QString GetValueFromEndpoint(int pCodeEndpoint, const QString& pItemValue);
    QString ConsumeInternalApiOnDemand(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                       const QString& pItemValue);
    QString SendInternalInfoJsonToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                      const QString& pItemValue);
    QString SendInternalInfoFormToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                      const QString& pItemValue);
    bool SetupInternalHandler(const QString& pURL, kv::ClientDataSet& ApiInfo);

    // Tokens taken from another endpoint: off (the default), every call fetches its token; on,
    // a token is kept for the module's life per endpoint and member for the lifetime its response
    // gives ("expires_in" seconds, else the "exp" of a JWT), else for defaultSeconds; a main
    // call answered 401 with a kept token fetches it again for its one retry.
    void setTokenCache(bool enabled, int defaultSeconds = 300);
    bool tokenCache() const { return m_tokenStore != nullptr; }
    // Takes the token cache of `other` (on or off as it is): both keep and find the same
    // tokens, from any thread.
    void shareTokenCache(const TDtmVelorim& other) { m_tokenStore = other.m_tokenStore; }

    // Runs a statement through the server method EjecutarSQL: the statement, then the values of
    // its parameters in order of appearance. Returns the server's answer (0 = success); a failing
    // transport answers -1 with the message in *error.
    int EjecutarSQL(const QString& statement, const QVariantList& values, QString* error = nullptr);
    // How many writes of the transaction log did not reach the database (EjecutarSQL could not
    // hand a statement to the server; a call's outcome was not stored) since the module was
    // made: a caller that sees it grow across a call knows some of the call's records are missing.
    int UnsentStatements() const { return m_unsentStatements; }

    // ---- event handlers
    void SClntGndtapiNewRecord(kv::ClientDataSet& dataSet);
    void SClntGnDrapiHeaderNewRecord(kv::ClientDataSet& dataSet);
    void SClntGnDrapiElementsNewRecord(kv::ClientDataSet& dataSet);
    void SClntGnDrapiHeaderAfterEdit(kv::ClientDataSet& dataSet);
    void SClntGnDrapiElementsAfterEdit(kv::ClientDataSet& dataSet);
    void SClntGnDrapiElementsBeforeScroll(kv::ClientDataSet& dataSet);
    void SClntGnDrapiElementsAfterScroll(kv::ClientDataSet& dataSet);
    void ClntExtendedDataBeforeInsert(kv::ClientDataSet& dataSet);
    void ClntExtendedDataAfterPost(kv::ClientDataSet& dataSet);
    void ClntExtendedDataAfterDelete(kv::ClientDataSet& dataSet);

    // The error text that stands as a value when an endpoint's token or values lead back to an
    // endpoint already being consumed.
    static QString circularReferenceText(const QList<int>& chain, int repeated);

private:
    // A dataset created at run time on the provider and connection of SClntTemporal, with the
    // given command lines (padded) and parameters.
    std::unique_ptr<SClientDataSet> temporalQuery(const QStringList& lines, const kv::Params& params);
    void fillAudit(kv::ClientDataSet& dataSet, const QString& state);
    void fillRequestKeys(kv::ClientDataSet& dataSet);
    // The key and audit fields of a transaction dataset, looked up by name once per build of its
    // fields (the new-record handler runs for every request row and array cell).
    struct KeyFields {
        const kv::ClientDataSet* dataSet = nullptr;
        quint64 version = 0;
        kv::Field *actUsua = nullptr, *actHora = nullptr, *actEsta = nullptr, *codEmpr = nullptr,
                  *codEndp = nullptr, *ideTran = nullptr;
    };
    const KeyFields& keyFields(kv::ClientDataSet& dataSet);
    std::array<KeyFields, 3> m_keyFields;
    // Opens one of the request datasets, which their providers answer empty outside a stored
    // transaction: once open, emptying it keeps the same fields without asking the server again.
    static void openEmpty(SClientDataSet* dataSet);
    int currentEndpointCode() const;
    mutable const kv::Field* m_codEndp = nullptr; // SClntGnCiapi's COD_ENDP, for m_codEndpVersion
    mutable quint64 m_codEndpVersion = 0;

    struct CallResult {
        QString text;
        int code = 0;
        QString whole{};   // status line, CR LF, the whole body; empty: the text
        int attempts = 0;  // 0: nothing was sent
        int status = 0;    // HTTP status of the last reply; 0: none
        QByteArray headers{}; // of the last reply
        QByteArray body{};    // the last reply's body as text, UTF-8
    };
    // A value fetched from another endpoint, or why it could not be.
    struct Obtained {
        bool ok = true;
        QString value;
        QString why; // when !ok
        static Obtained failed(const QString& why) { return Obtained{false, QString(), why}; }
    };
    // An item of the prepared request whose value could not be obtained.
    struct Unobtained {
        QString typItem; // "H" or "E"
        int secItem = 0;
        QString text;
    };
    // Raised inside a call when a value it needs could not be obtained: nothing is sent.
    class NotObtained;
    static QString notObtainedText(const QString& item, int endpoint, const QString& why);
    // The POST with one more attempt when the status says a second one can help (5xx, 408,
    // 429). The main call records that it started (and each attempt) before sending, and its
    // whole response after.
    CallResult postWithRetry(kv::HttpClient& client, const kv::HttpRequest& request, bool mainCall,
                             const QByteArray& sentBody = {}, int firstAttempt = 1);
    static bool worthRetrying(int status);
    // Holds back the logged changes of `ds` to travel with the module's next write; the
    // dataset merges and reconciles when they have been sent.
    void stageApply(SClientDataSet& ds, bool autoApplied);
    // `now`: when the first attempt starts (the call's own start, one reading of the clock).
    void recordCallStart(int attempt, const QByteArray& sentBody, const QByteArray& wireBody, const QDateTime& now);
    void recordResponse(const CallResult& result);
    // The evidence of one call (main or internal) of the current transaction, numbered in the
    // order the calls ran.
    void recordEvidence(const kv::HttpRequest& request, const CallResult& result, const kv::HttpResponse& last,
                        const QDateTime& started, bool mainCall);
    // The public-key pin of an endpoint (empty: none); read once per module for every endpoint.
    QByteArray pinFor(int endpoint);
    std::optional<QHash<int, QByteArray>> m_pins;
    // Endpoints that send an Idempotency-Key header (GN_IKAPI), read once per data module.
    bool sendsIdempotencyKey(int endpoint);
    void addIdempotencyKey(QList<QPair<QByteArray, QByteArray>>& headers, int endpoint);
    std::optional<QSet<int>> m_idempotent;
    QString m_idempotencyKey; // for the next main call instead of its transaction's id
    QString m_evidenceTran;
    QString m_evidenceUrl, m_evidenceUrlRecorded; // the last address and its recorded form
    int m_evidenceSeq = 0;
    // The token cache (see setTokenCache).
    Obtained tokenFromEndpoint(int endpoint, const QString& item);
    void forgetToken(const kv::EndpointInfo& info, const QString& refused);
    std::shared_ptr<kv::TokenStore> m_tokenStore; // null: the cache is off
    bool m_lastTokenCached = false;   // the last token tokenFor gave came from the cache
    QByteArray m_lastInternalBody;    // the body of the last internal call that succeeded
    // Stops the main call when an item of the prepared request of the given kind ("H", "E")
    // still lacks the value that could not be fetched for it.
    void checkObtained(const QString& kind);
    static kv::TlsVersion tlsFor(const QString& autUsua);
    QList<QPair<QByteArray, QByteArray>> requestHeaders(kv::ClientDataSet& rows) const;
    // Token of the endpoint described by info (fixed or from its token endpoint).
    Obtained tokenFor(const kv::EndpointInfo& info);
    void recordOutcome(const CallResult& result);
    // Runs one call; a failure on the way becomes its text with code -1. The outcome is
    // recorded in the transaction row and its text returned.
    QString recordedCall(const std::function<CallResult()>& call);
    Obtained itemValue(const kv::StructureItem& item);
    // The fields of a form body: the request rows' values in structure order; `fetch` fetches
    // the values of items without a request row from their endpoints (else their stored value).
    QList<QPair<QString, QString>> formFields(bool fetch);
    // The value of a request item being prepared; one that could not be obtained is noted.
    QString preparedValue(const kv::StructureItem& item);
    Obtained fetchFromEndpoint(int code, const QString& itemPath);
    Obtained internalCall(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader, const QString& pItemValue);
    Obtained internalJson(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader, const QString& pItemValue);
    Obtained internalForm(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader, const QString& pItemValue);
    Obtained sendInternal(const kv::HttpRequest& request, const QString& itemPath);
    QList<Unobtained> m_unobtained;
    // Writes the rows of ClntExtendedData into FComplex when a post left them newer than their
    // image there. Posting a row only marks the image stale, so entering N rows costs N and not
    // N squared; everything that reads FComplex or reloads ClntExtendedData calls this first.
    void keepArrayRows();

    // Endpoint codes being consumed, outermost first; a repeat is a circular configuration.
    class ConsumeGuard;
    QList<int> m_consuming;

    QString FStCodUsua;
    qint16 FSmCodEmpr = 0;
    QString FStIdeTran;
    bool FBoCommitTransaction = false;
    kv::ComplexList FComplex;
    QString m_staleArrayKey; // FComplex key whose image is older than ClntExtendedData's rows
    QString m_arrayRowsKey;  // FComplex key of the element whose rows ClntExtendedData holds
    // The rows of an array image, read from it once for as long as the image stays the same:
    // saving the request rows and building the document read the same rows one after the other.
    const kv::ClientDataSet& arrayRows(const QByteArray& image);
    struct LoadedArray {
        QByteArray image;
        std::shared_ptr<const kv::ClientDataSet> rows;
    };
    QList<LoadedArray> m_loadedArrays; // the last few images read

    SDCOMConnection* m_connection;
    std::unique_ptr<kv::HttpClient> m_httpApi;
    std::unique_ptr<kv::HttpClient> m_httpInternal;
    // TLS minimum chosen by SetupHandlerByConsume / SetupInternalHandler for the call being
    // prepared on each client; every call sets its own, so none carries over to the next.
    kv::TlsVersion m_apiMinTls = kv::TlsVersion::Tls10;
    kv::TlsVersion m_internalMinTls = kv::TlsVersion::Tls10;
    int m_lastResultCode = 1;
    QString m_lastWholeResponse;
    int m_lastHttpStatus = 0;
    QByteArray m_lastResponseBody;
    int m_lastAttempts = 0;
    bool m_storeSentBody = true; // a JSON text given by the caller is kept with the response
    bool m_muteScroll = false;
    int m_unsentStatements = 0;
    // The structure kept by setKeepStructure: whether a structure dataset still holds the rows
    // of the current endpoint, and the columns of its arrays by SEC_ITEM.
    bool m_keepStructure = false;
    bool structureKept(const SClientDataSet& structure) const;
    QHash<int, QList<kv::StructureItem>> m_keptArrayColumns;
    int m_keptArrayEndpoint = 0;
    bool m_saveTransactionWithCall = false;
    // The audit time of the rows one operation adds (reading the clock converts through the
    // time zone, which costs more than the row itself); invalid: read it per row.
    QDateTime m_auditNow;
    class AuditClock {
    public:
        explicit AuditClock(QDateTime& now) : m_now(now), m_outer(now.isValid()) {
            if (!m_outer) m_now = QDateTime::currentDateTime();
        }
        ~AuditClock() {
            if (!m_outer) m_now = QDateTime();
        }
        AuditClock(const AuditClock&) = delete;
        AuditClock& operator=(const AuditClock&) = delete;

    private:
        QDateTime& m_now;
        bool m_outer;
    };
};
