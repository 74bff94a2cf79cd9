// Consumption commands: the catalogue the user may use, consuming an endpoint headless and the
// transaction log. They log in as the user (EngineSession) and drive the data module the way the
// catalogue and request windows do.
#include "Commands.h"
#include "EngineSession.h"
#include "LogCurlCommand.h"
#include "ConsumeSteps.h"
#include "ValueCheck.h"

#include "engine/CallEvidenceLog.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

using kvcli::Context;
using kvcli::EngineSession;
using kvcli::Registration;
using kvcli::UsageError;

// One fixed text for secret values of any length, so the output does not give the length away.
const QString kMask = QStringLiteral("********");

using kvcli::isSecretName;
using kvcli::shownText;

// ---- catalogue

struct EndpointRef {
    int group = 0;
    int code = 0;
};

// Groups as the catalogue window lists them (the reverse of the query order), each with its
// endpoints.
int printCatalogue(TDtmVelorim& dtm, QTextStream& out, kvcli::OutputFormat format = kvcli::OutputFormat::Text) {
    // Opens the group dataset that the loop below walks. The groups are copied into a list before
    // the endpoints are read, so moving to a group with LocalizeDataGroupApis cannot disturb the
    // walk over the groups.
    dtm.OpenDataQuerys();
    struct Group {
        int code;
        QString name;
    };
    QList<Group> groups;
    // prepend turns the order round: groups read as 1, 2, 3 are listed as 3, 2, 1.
    for (dtm.SClntGnCiapiInfo->first(); !dtm.SClntGnCiapiInfo->eof(); dtm.SClntGnCiapiInfo->next())
        groups.prepend({dtm.SClntGnCiapiInfo->fieldByName("COD_GRUP")->asInteger(),
                        dtm.SClntGnCiapiInfo->fieldByName("NMB_GRUP")->asString()});
    // JSON output has two flat lists, and an endpoint's group member ties it to the code of its
    // group. A user without groups gets two empty lists here, where the text output prints a
    // sentence.
    if (format == kvcli::OutputFormat::Json) {
        // Shape "kvelorim-catalogue-list" 1: resources/json-schema/catalogue-list.schema.json.
        QJsonArray groupList, endpoints;
        for (const Group& g : groups) {
            groupList.append(QJsonObject{{QStringLiteral("code"), g.code}, {QStringLiteral("name"), g.name}});
            // The group must be chosen before the endpoint call, and both run before the endpoint
            // dataset is walked, since the loop takes its rows to be those of this group.
            dtm.LocalizeDataGroupApis(g.code);
            dtm.LocalizeEndpointApis(0);
            kv::ClientDataSet& e = *dtm.SClntGnCiapi;
            for (e.first(); !e.eof(); e.next())
                endpoints.append(QJsonObject{{QStringLiteral("code"), e.fieldByName("COD_ENDP")->asInteger()},
                                             {QStringLiteral("group"), g.code},
                                             {QStringLiteral("name"), e.fieldByName("NMB_ENDP")->asString()},
                                             {QStringLiteral("url"), e.fieldByName("URL_ENDP")->asString()},
                                             {QStringLiteral("resource"), e.fieldByName("RES_ENDP")->asString()},
                                             {QStringLiteral("bodyFormat"), e.fieldByName("BDY_FRMT")->asString()}});
        }
        kvcli::printJson(out, {{QStringLiteral("format"), QStringLiteral("kvelorim-catalogue-list")},
                               {QStringLiteral("version"), 1},
                               {QStringLiteral("company"), int(dtm.Empresa())},
                               {QStringLiteral("groups"), groupList},
                               {QStringLiteral("endpoints"), endpoints}});
        return 0;
    }
    if (groups.isEmpty()) out << "(el usuario no tiene grupos de API en esta empresa)\n";
    for (const Group& g : groups) {
        out << g.code << ":(" << shownText(g.name) << ")\n";
        dtm.LocalizeDataGroupApis(g.code);
        dtm.LocalizeEndpointApis(0);
        kv::ClientDataSet& e = *dtm.SClntGnCiapi;
        for (e.first(); !e.eof(); e.next()) {
            // F and J are spelled out; another format is printed as stored, so an endpoint that
            // consume would refuse to send can still be recognised in the list.
            const QString format = e.fieldByName("BDY_FRMT")->asString();
            out << "    " << e.fieldByName("COD_ENDP")->asString() << "  " << shownText(e.fieldByName("NMB_ENDP")->asString())
                << "  [" << shownText(e.fieldByName("URL_ENDP")->asString()) << "/"
                << shownText(e.fieldByName("RES_ENDP")->asString()) << "]  "
                << (format == QLatin1String("F") ? "formulario" : format == QLatin1String("J") ? "JSON" : shownText(format))
                << "\n";
        }
    }
    return 0;
}

// The endpoint `code` of group `group`, alone in the endpoint dataset (read by its key, so the
// cost does not grow with the group); false when the group has no such endpoint.
bool openEndpoint(TDtmVelorim& dtm, int group, int code) {
    SClientDataSet& e = *dtm.SClntGnCiapi;
    // The dataset is closed before its provider and parameters change, because open() then fetches
    // with the new ones. Earlier parameters are cleared so that none is left over from another
    // provider.
    e.close();
    e.setProviderName(QStringLiteral("SPrvdrGnCiapiEndpoint"));
    e.params().clear();
    e.params().add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(dtm.Empresa()));
    e.params().add(QStringLiteral("P_COD_GRUP"), kv::FieldType::Integer, group);
    e.params().add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, code);
    e.open();
    // On false the dataset stays open and empty; on true its current row is the endpoint, which
    // consume reads next through EndpointInfo.
    return !e.isEmpty();
}

// Finds an endpoint by code or by name among the groups the user may use (the first group, in
// the catalogue's order, that has it; by name, case-insensitive, its lowest code); positions the
// group and endpoint datasets on it.
EndpointRef locateEndpoint(TDtmVelorim& dtm, const QString& wanted) {
    // Text that converts to an integer is taken as a code only, so an endpoint named 102 cannot be
    // found by that name. There is no second try by name when the code is not found.
    bool isCode = false;
    const int code = wanted.toInt(&isCode);
    dtm.OpenDataQuerys();
    QList<int> groups;
    for (dtm.SClntGnCiapiInfo->first(); !dtm.SClntGnCiapiInfo->eof(); dtm.SClntGnCiapiInfo->next())
        groups << dtm.SClntGnCiapiInfo->fieldByName("COD_GRUP")->asInteger();
    if (isCode) {
        for (int g : groups) {
            if (!openEndpoint(dtm, g, code)) continue;
            dtm.LocalizeDataGroupApis(g);
            return {g, code};
        }
    } else {
        // By name: the codes and names alone, then the one endpoint by its key. A name must say
        // which endpoint: one that several endpoints of the user's groups share is refused.
        kv::Params p;
        // The query covers the whole company; the loops below keep only rows of the user's groups.
        // An endpoint of the same name in another group therefore neither matches nor makes the
        // name ambiguous.
        p.add("P_COD_EMPR", kv::FieldType::SmallInt, int(dtm.Empresa()));
        const kv::DataPacket d = dtm.Connection()->open(
            QStringLiteral("DtsPTemporal"),
            QStringLiteral("Select COD_GRUP, COD_ENDP, NMB_ENDP from GN_CIAPI where COD_EMPR = :P_COD_EMPR "
                           "order by COD_ENDP"),
            p);
        const int gi = d.indexOf(QStringLiteral("COD_GRUP")), ei = d.indexOf(QStringLiteral("COD_ENDP")),
                  ni = d.indexOf(QStringLiteral("NMB_ENDP"));
        QList<EndpointRef> named;
        for (int g : groups)
            for (const QVariantList& r : d.rows)
                if (r.value(gi).toInt() == g && r.value(ni).toString().compare(wanted, Qt::CaseInsensitive) == 0)
                    named.append({g, r.value(ei).toInt()});
        // Two matches with codes 102 and 107 stop with a message that lists both, because
        // consuming the wrong endpoint would send a real call.
        if (named.size() > 1) {
            QStringList codes;
            for (const EndpointRef& r : named) codes << QString::number(r.code);
            throw UsageError(QStringLiteral("Hay %1 endpoints llamados \"%2\" (códigos %3): dé el código")
                                 .arg(named.size())
                                 .arg(shownText(wanted), codes.join(QStringLiteral(", "))));
        }
        // The row is read again by key so that it alone is in the dataset. Should it have
        // disappeared since the query, control falls to the error below.
        if (named.size() == 1 && openEndpoint(dtm, named[0].group, named[0].code)) {
            dtm.LocalizeDataGroupApis(named[0].group);
            return named[0];
        }
    }
    // An endpoint in a group the user may not use ends here too, with the same words as one that
    // does not exist.
    throw UsageError(QStringLiteral("No hay un endpoint \"%1\" en los grupos que el usuario puede usar (vea "
                                    "\"kvelorim catalogue\")")
                         .arg(shownText(wanted)));
}

// ---- consume

QPair<QString, QString> splitAssignment(const QString& text, const QString& option) {
    // Splits at the first equals sign: url=a=b gives url and a=b, and nota= gives an empty value.
    // Text with no sign, or with nothing before it, is refused.
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0) throw UsageError(QStringLiteral("%1 espera NOMBRE=VALOR: \"%2\"").arg(option, text));
    return {text.left(eq), text.mid(eq + 1)};
}

// size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts as
// two.
void checkLength(const QString& name, const QString& value, int max) {
    if (value.size() > max)
        throw UsageError(QStringLiteral("El valor de %1 tiene más de %2 caracteres").arg(name).arg(max));
}

// --set NAME=VALUE: a top-level element of the request, else one of its headers.
void applySet(TDtmVelorim& dtm, const QString& assignment) {
    // Elements are tried before headers, so an element hides a header of the same name. A dataset
    // that is not active is skipped: with --json consume never opens the elements, and --set then
    // serves the headers.
    const auto [name, given] = splitAssignment(assignment, QStringLiteral("--set"));
    for (kv::ClientDataSet* ds : {static_cast<kv::ClientDataSet*>(dtm.SClntGnDrapiElements),
                                  static_cast<kv::ClientDataSet*>(dtm.SClntGnDrapiHeader)}) {
        if (!ds->active() || !ds->locate("NMB_ITEM", {name})) continue;
        if (ds->fieldByName("TYP_DATA")->asString() == QLatin1String("A"))
            throw UsageError(QStringLiteral("%1 es un arreglo: sus filas se dan con --row %1:COL=VAL,...").arg(name));
        const QString value = kvcli::checkedValue(name, ds->fieldByName("TYP_DATA")->asString(), given);
        // The length is checked on the value checkedValue returns, which is the text that gets
        // stored, not on what was typed.
        checkLength(name, value, 100);
        ds->edit();
        ds->fieldByName("VAL_ITEM")->setAsString(value);
        ds->post();
        return;
    }
    throw UsageError(QStringLiteral("El endpoint no tiene un elemento ni un encabezado \"%1\"").arg(name));
}

// The cells of a --row text: COL=VAL separated by commas; "\," is a comma inside a value,
// "\\" a backslash, and a backslash before any other character stays as typed (C:\dir\x).
QList<QPair<QString, QString>> rowCells(const QString& text) {
    QList<QPair<QString, QString>> cells;
    QString part;
    // splitAssignment throws for an empty part, so a trailing comma, two commas in a row or a
    // --row with nothing after the colon are usage errors.
    auto flush = [&] {
        cells << splitAssignment(part, QStringLiteral("--row"));
        part.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // At the last character next is a null QChar, which matches neither escape, so a backslash
        // at the end is kept.
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        // For a=1\,5,b=x the backslash and comma add one comma to the part, the plain comma ends
        // the cell, and the result is a with 1,5 and b with x. The extra ++i steps over the
        // escaped character so it is not read again as a separator.
        if (ch == QLatin1Char('\\') && (next == QLatin1Char(',') || next == QLatin1Char('\\'))) {
            part += next;
            ++i;
        } else if (ch == QLatin1Char(',')) {
            flush();
        } else {
            part += ch;
        }
    }
    flush();
    return cells;
}

QStringList columnNames(kv::ClientDataSet& ds) {
    QStringList names;
    for (int i = 0; i < ds.fieldCount(); ++i) names << ds.field(i)->fieldName();
    return names;
}

// --row ARRAY:COL=VAL,...: one row of an array element.
void applyRow(TDtmVelorim& dtm, const QString& spec, const kvcli::ItemTypes& types) {
    // Only the first colon separates, so the values may contain colons, such as 10:30.
    const qsizetype colon = spec.indexOf(QLatin1Char(':'));
    if (colon <= 0) throw UsageError(QStringLiteral("--row espera ARREGLO:COL=VAL,COL=VAL: \"%1\"").arg(spec));
    const QString array = spec.left(colon);
    // locate must succeed before the row is added: it puts the elements dataset on the array, and
    // ClntExtendedData is then used as the rows of that array.
    if (!dtm.SClntGnDrapiElements->active() || !dtm.SClntGnDrapiElements->locate("NMB_ITEM", {array}) ||
        dtm.SClntGnDrapiElements->fieldByName("TYP_DATA")->asString() != QLatin1String("A"))
        throw UsageError(QStringLiteral("El endpoint no tiene un elemento de tipo arreglo \"%1\"").arg(array));
    kv::ClientDataSet& rows = *dtm.ClntExtendedData;
    const QStringList columns = columnNames(rows);
    rows.append();
    // The appended row is still unposted while its cells are filled, so a mistake in one cell can
    // be undone as a whole by cancel.
    try {
        for (const auto& [col, value] : rowCells(spec.mid(colon + 1))) {
            kv::Field* f = rows.findField(col);
            if (!f)
                throw UsageError(QStringLiteral("El arreglo %1 no tiene la columna \"%2\" (columnas: %3)")
                                     .arg(array, col, columns.join(QStringLiteral(", "))));
            const QString stored = kvcli::checkedValue(col, types.cell(array, col), value);
            // A field without a declared size gets a limit of 50 characters.
            checkLength(col, stored, f->size() > 0 ? f->size() : 50);
            f->setAsString(stored);
        }
        // With columns concepto and valor, a row that gives only concepto leaves valor null and is
        // refused. A column given twice keeps the later value.
        for (int i = 0; i < rows.fieldCount(); ++i)
            if (rows.field(i)->isNull())
                throw UsageError(QStringLiteral("Cada fila de %1 necesita un valor para cada columna: %2")
                                     .arg(array, columns.join(QStringLiteral(", "))));
        rows.post();
    } catch (...) {
        // Rethrown after the row is discarded, because the caller still has to delete the
        // transaction it opened.
        rows.cancel();
        throw;
    }
}

QByteArray readBody(const QString& source) {
    if (source == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) throw UsageError(QStringLiteral("No se pudo leer la entrada estándar"));
        // Reads until the input ends, so a terminal waits for its end-of-file key. The bytes are
        // decoded later, when the text is sent.
        return in.readAll();
    }
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(source, f.errorString()));
    return f.readAll();
}

// Every typed value, before the transaction is opened: a value that does not fit its item's type
// is a usage error, and nothing is recorded.
void checkValues(const kvcli::ItemTypes& types, const QStringList& sets, const QStringList& rowSpecs) {
    // The returned values are thrown away: checkedValue is called for the error it raises, and
    // applySet and applyRow call it again for the text to store.
    for (const QString& s : sets) {
        const auto [name, value] = splitAssignment(s, QStringLiteral("--set"));
        kvcli::checkedValue(name, types.top(name), value);
    }
    for (const QString& spec : rowSpecs) {
        const qsizetype colon = spec.indexOf(QLatin1Char(':'));
        if (colon <= 0) continue; // applyRow names the mistake
        // Splitting the cells here also brings out a malformed one before anything is recorded.
        for (const auto& [col, value] : rowCells(spec.mid(colon + 1)))
            kvcli::checkedValue(col, types.cell(spec.left(colon), col), value);
    }
}

// Works in three stages: arguments and body, then login, endpoint and value checks, then the
// transaction. A failure in the first two leaves no transaction behind; one while filling it
// deletes it.
int consume(Context& c) {
    const QString wanted = c.takeArgument(QStringLiteral("el endpoint (código o nombre)"));
    // takeOption is repeated until it yields nothing, so --set and --row may come several times,
    // and the values are kept in the order they are taken.
    QStringList sets, rowSpecs;
    while (const auto v = c.takeOption(QStringLiteral("--set"))) sets << *v;
    while (const auto v = c.takeOption(QStringLiteral("--row"))) rowSpecs << *v;
    const std::optional<QString> jsonSource = c.takeOption(QStringLiteral("--json"));
    const bool reuse = c.takeFlag(QStringLiteral("--reuse-rows"));
    const bool recorded = c.takeFlag(QStringLiteral("--recorded"));
    c.expectNoMore();
    // --set is still allowed with --json, because headers are filled from it even when the body is
    // ready-made.
    if (jsonSource && (!rowSpecs.isEmpty() || reuse))
        throw UsageError(QStringLiteral("--row y --reuse-rows no se usan con --json: el cuerpo es el del archivo"));
    // Read before the login, so a file that cannot be read fails without opening a session.
    const QByteArray body = jsonSource ? readBody(*jsonSource) : QByteArray();

    EngineSession session(c);
    TDtmVelorim& dtm = session.dtm();
    dtm.setSaveTransactionWithCall(true); // nothing else can happen between opening and sending
    locateEndpoint(dtm, wanted);
    const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*dtm.SClntGnCiapi);
    checkValues(kvcli::ItemTypes::read(dtm, info.codEndp), sets, rowSpecs);
    // J and F are the formats that can be built from elements. A ready-made JSON body does not
    // depend on the stored format, so it skips this test.
    if (!jsonSource && info.bdyFrmt != QLatin1String("J") && info.bdyFrmt != QLatin1String("F"))
        throw kv::Error(QStringLiteral("El endpoint %1 tiene el formato de cuerpo \"%2\": no se envía nada")
                            .arg(info.codEndp)
                            .arg(info.bdyFrmt));

    // The transaction is kept once sent; anything that stops us before deletes it.
    dtm.AddRequestTransactioToDataBase();
    QString text;
    try {
        dtm.OpenInfoDataHeadersFromDataBase();
        // Headers are opened in both modes; the elements are not opened for a --json body, which
        // replaces them.
        if (!jsonSource) {
            dtm.OpenInfoDataElementsFromDataBase();
            // Earlier rows are fetched before the --row texts are applied, so new rows are added
            // to the reused ones.
            if (reuse) {
                // The array names are collected first, because locate in the second loop moves the
                // cursor that the first loop advances.
                QList<QString> arrays;
                kv::ClientDataSet& el = *dtm.SClntGnDrapiElements;
                for (el.first(); !el.eof(); el.next())
                    if (el.fieldByName("TYP_DATA")->asString() == QLatin1String("A"))
                        arrays << el.fieldByName("NMB_ITEM")->asString();
                for (const QString& a : arrays) {
                    el.locate("NMB_ITEM", {a});
                    dtm.SetInfoValuesTransaction();
                }
            }
            const kvcli::ItemTypes types = kvcli::ItemTypes::read(dtm, info.codEndp);
            for (const QString& r : rowSpecs) applyRow(dtm, r, types);
        }
        for (const QString& s : sets) applySet(dtm, s);
        dtm.AddExtendedDataToDataBase();
    } catch (...) {
        // Nothing has been sent at this point, so the half-filled transaction is removed and the
        // first error goes on to the user.
        dtm.DropTransactioToDataBase();
        throw;
    }
    // Only RequestNotSaved removes the transaction. After another exception the call may have gone
    // out, so its record stays for the log.
    try {
        text = jsonSource ? dtm.SendInfoJsonToAPI(QString::fromUtf8(body)) : dtm.ConsumeApiOnDemand(*dtm.SClntGnCiapi);
    } catch (const TDtmVelorim::RequestNotSaved&) {
        dtm.DropTransactioToDataBase(); // the request rows travel with the call: nothing was sent
        throw;
    }

    // The whole response; --recorded: the text the transaction keeps (cut to 999 characters).
    kvcli::printBody(c.out, recorded ? text : dtm.LastWholeResponse());
    // Written to the error stream so that standard output holds the response alone and can be
    // piped.
    c.err << "Transaccion: " << dtm.IdeTran() << "\n";
    c.err.flush();
    // A result code other than 0 gives exit status 1, so scripts can test the call without reading
    // the response.
    return dtm.LastResultCode() == 0 ? 0 : 1;
}

// ---- log

kv::DataPacket temporal(TDtmVelorim& dtm, const QString& sql, const kv::Params& params) {
    // Runs a one-off select; values typed by the user go in through params, not into the text.
    return dtm.Connection()->open(QStringLiteral("DtsPTemporal"), sql, params);
}

QString cell(const kv::DataPacket& p, const QVariantList& row, const char* column) {
    // An unknown column, a null and an empty text all come back as an empty string. Callers use
    // that as their test for absence, as in started, which is false when NUM_INTE is null.
    const int i = p.indexOf(QLatin1String(column));
    if (i < 0) return QString();
    const QVariant v = row.value(i);
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

// A JSON text with the values of secret-named members masked, a form body with those of
// secret-named fields; other texts as they are.
QString maskedBody(const QByteArray& body) {
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || doc.isNull()) {
        // A form body: the value of each secret-named field masked.
        QStringList fields = QString::fromUtf8(body).split(QLatin1Char('&'));
        // With password as a secret name, user=ana&password=x becomes user=ana&password=********,
        // the field keeping its place and its name as sent.
        for (QString& f : fields) {
            const qsizetype eq = f.indexOf(QLatin1Char('='));
            if (eq <= 0) return QString::fromUtf8(body); // not a form after all
            QByteArray name = f.left(eq).toUtf8();
            // In form encoding a plus stands for a space, and this has to be undone before
            // percent-decoding, which may itself produce a real plus from %2B. Decoding the name
            // lets pass%77ord be recognised as password.
            name.replace('+', ' ');
            if (isSecretName(QString::fromUtf8(QByteArray::fromPercentEncoding(name)))) f = f.left(eq + 1) + kMask;
        }
        return fields.join(QLatin1Char('&'));
    }
    std::function<QJsonValue(const QJsonValue&)> mask = [&](const QJsonValue& v) -> QJsonValue {
        if (v.isObject()) {
            QJsonObject o = v.toObject();
            // A secret name masks the whole value, even an object or an array; other values are
            // searched in turn, so a secret name is found at any depth.
            for (auto it = o.begin(); it != o.end(); ++it)
                it.value() = isSecretName(it.key()) ? QJsonValue(kMask) : mask(it.value());
            return o;
        }
        if (v.isArray()) {
            QJsonArray a = v.toArray();
            for (auto it = a.begin(); it != a.end(); ++it) *it = mask(*it);
            return a;
        }
        return v;
    };
    const QJsonValue masked = mask(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    doc = masked.isObject() ? QJsonDocument(masked.toObject()) : QJsonDocument(masked.toArray());
    // The text is written anew from the parsed document, with indentation and keys in
    // QJsonObject's sorted order, so it shows the content and not the exact bytes sent.
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
}

// A transaction's state for scripts: "resultado" (it has a result code), "enviada" (its call
// started and never recorded a result: its outcome is unknown) or "sin enviar".
QString resultState(const QString& code, bool callStarted) {
    if (!code.isEmpty()) return QStringLiteral("resultado");
    return callStarted ? QStringLiteral("enviada") : QStringLiteral("sin enviar");
}

// How the log names a transaction's state: its result code, or whether its call started. A
// call that went out with no outcome on record may have been taken by the API: its result is
// unknown (a resumed run does not send it again unasked).
QString resultOf(const QString& code, bool callStarted) {
    if (!code.isEmpty()) return code;
    return callStarted ? QStringLiteral("resultado desconocido") : QStringLiteral("sin enviar");
}

int showTransaction(EngineSession& s, QTextStream& out, const QString& guid,
                    kvcli::OutputFormat format = kvcli::OutputFormat::Text) {
    // doc is filled in both modes while the text is printed as it goes; only JSON mode writes doc
    // at the end.
    const bool json = format == kvcli::OutputFormat::Json;
    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    // The id is trimmed and upper-cased before the comparison, so a GUID typed in lower case or
    // with spaces round it matches one stored in capitals.
    p.add("P_IDE_TRAN", kv::FieldType::String, kv::upperAscii(kv::trimmed(guid)));
    // Left joins keep the transaction when its endpoint is gone or no call was started. The
    // columns of the missing side are null and read as empty through cell.
    const kv::DataPacket t = temporal(
        s.dtm(),
        QStringLiteral("Select t.*, e.NMB_ENDP, e.URL_ENDP, e.RES_ENDP, r.NUM_INTE, r.FEC_INIC, r.COD_HTTP, r.ENC_RESP, "
                       "r.CUE_RESP, r.CUE_ENVI, r.CUE_SALI from GN_DTAPI t left join GN_CIAPI e on e.COD_EMPR = t.COD_EMPR and "
                       "e.COD_ENDP = t.COD_ENDP left join GN_RSAPI r on r.COD_EMPR = t.COD_EMPR and r.IDE_TRAN = "
                       "t.IDE_TRAN where t.COD_EMPR = :P_COD_EMPR and t.IDE_TRAN = :P_IDE_TRAN"),
        p);
    if (t.rows.isEmpty())
        throw UsageError(QStringLiteral("No existe la transacción %1 en la empresa %2").arg(shownText(guid)).arg(s.company()));
    const QVariantList& r = t.rows.first();
    // NUM_INTE comes from GN_RSAPI, so it is empty when that table has no row for the transaction.
    const bool started = !cell(t, r, "NUM_INTE").isEmpty();
    // Shape "kvelorim-transaction" 1: resources/json-schema/transaction.schema.json.
    QJsonObject doc{{QStringLiteral("format"), QStringLiteral("kvelorim-transaction")},
                    {QStringLiteral("version"), 1},
                    {QStringLiteral("transaction"), cell(t, r, "IDE_TRAN")},
                    {QStringLiteral("endpoint"),
                     QJsonObject{{QStringLiteral("code"), cell(t, r, "COD_ENDP").toInt()},
                                 {QStringLiteral("name"), cell(t, r, "NMB_ENDP")},
                                 {QStringLiteral("url"), cell(t, r, "URL_ENDP")},
                                 {QStringLiteral("resource"), cell(t, r, "RES_ENDP")}}},
                    {QStringLiteral("user"), cell(t, r, "ACT_USUA")},
                    {QStringLiteral("time"), cell(t, r, "ACT_HORA")},
                    {QStringLiteral("result"), cell(t, r, "COD_RETO").isEmpty() ? QJsonValue()
                                                                               : QJsonValue(cell(t, r, "COD_RETO").toInt())},
                    {QStringLiteral("state"), resultState(cell(t, r, "COD_RETO"), started)},
                    {QStringLiteral("attempts"), started ? QJsonValue(cell(t, r, "NUM_INTE").toInt()) : QJsonValue()},
                    {QStringLiteral("startedAt"), started ? QJsonValue(cell(t, r, "FEC_INIC")) : QJsonValue()}};
    if (!json) {
        out << "Transaccion: " << cell(t, r, "IDE_TRAN") << "\n"
            << "Endpoint:    " << cell(t, r, "COD_ENDP") << " " << shownText(cell(t, r, "NMB_ENDP")) << " ["
            << shownText(cell(t, r, "URL_ENDP")) << "/" << shownText(cell(t, r, "RES_ENDP")) << "]\n"
            << "Usuario:     " << shownText(cell(t, r, "ACT_USUA")) << "\n"
            << "Fecha:       " << cell(t, r, "ACT_HORA") << "\n"
            << "Resultado:   " << resultOf(cell(t, r, "COD_RETO"), started) << "\n";
        if (started)
            out << "Intentos:    " << cell(t, r, "NUM_INTE") << " (la llamada empezó " << cell(t, r, "FEC_INIC") << ")\n";
    }
    const kv::DataPacket items = temporal(
        s.dtm(),
        QStringLiteral("Select TYP_ITEM, SEC_ITEM, NMB_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN from GN_DRAPI where "
                       "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN order by TYP_ITEM desc, SEC_ITEM"),
        p);
    for (const char* kind : {"H", "E"}) {
        if (!json) out << (kind[0] == 'H' ? "Encabezados:\n" : "Elementos:\n");
        QJsonArray list;
        int n = 0;
        for (const QVariantList& it : items.rows) {
            if (cell(items, it, "TYP_ITEM") != QLatin1String(kind)) continue;
            ++n;
            const QString name = cell(items, it, "NMB_ITEM");
            // Masked before it goes to either output, so JSON and text hide the same values.
            const QString value = isSecretName(name) ? kMask : cell(items, it, "VAL_ITEM");
            QJsonObject item{{QStringLiteral("item"), cell(items, it, "SEC_ITEM").toInt()},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("type"), cell(items, it, "TYP_DATA")},
                             {QStringLiteral("value"), value}};
            // SEC_ITCT is set for a cell of an array: it holds the array's item number and
            // IDX_EXTN the row, which lets a reader put the rows together again.
            if (!cell(items, it, "SEC_ITCT").isEmpty()) {
                item.insert(QStringLiteral("array"), cell(items, it, "SEC_ITCT").toInt());
                item.insert(QStringLiteral("row"), cell(items, it, "IDX_EXTN").toInt());
            }
            list.append(item);
            if (json) continue;
            out << "  " << cell(items, it, "SEC_ITEM") << "  " << shownText(name) << " (" << cell(items, it, "TYP_DATA")
                << ") = " << shownText(value);
            if (!cell(items, it, "SEC_ITCT").isEmpty())
                out << "   [arreglo " << cell(items, it, "SEC_ITCT") << ", fila " << cell(items, it, "IDX_EXTN") << "]";
            out << "\n";
        }
        if (n == 0 && !json) out << "  (ninguno)\n";
        doc.insert(kind[0] == 'H' ? QStringLiteral("headers") : QStringLiteral("elements"), list);
    }
    // The body as it went out (kept since the body is stored in either mode), else the JSON text
    // a caller gave.
    int sentAt = t.indexOf(QLatin1String("CUE_SALI"));
    // CUE_SALI is preferred and CUE_ENVI is the fallback; when both are null sentBody is null and
    // the text output omits the section.
    if (sentAt < 0 || r.value(sentAt).isNull()) sentAt = t.indexOf(QLatin1String("CUE_ENVI"));
    const bool sent = sentAt >= 0 && !r.value(sentAt).isNull();
    doc.insert(QStringLiteral("sentBody"), sent ? QJsonValue(maskedBody(r.value(sentAt).toByteArray())) : QJsonValue());
    if (sent && !json) out << "Cuerpo enviado:\n" << shownText(maskedBody(r.value(sentAt).toByteArray()), true) << "\n";
    // The whole response when it was kept; the recorded text otherwise (a failure, an older call).
    const int bodyAt = t.indexOf(QLatin1String("CUE_RESP"));
    const QString recorded = cell(t, r, "MEN_RETO");
    QString response = recorded;
    // The kept body is used only with a recorded HTTP status. The first line of MEN_RETO then
    // comes before it, so a recorded text cut short gives its status line and the body comes whole
    // from CUE_RESP.
    if (bodyAt >= 0 && !r.value(bodyAt).isNull() && !cell(t, r, "COD_HTTP").isEmpty())
        response = recorded.section(QStringLiteral("\r\n"), 0, 0) + QStringLiteral("\r\n") +
                   QString::fromUtf8(r.value(bodyAt).toByteArray());
    // The reply's header lines; cookies and secret-named headers masked like the request's.
    const QString replyHeaders = cell(t, r, "ENC_RESP");
    QJsonArray replyLines;
    if (!replyHeaders.isEmpty() && !json) out << "Encabezados de la respuesta:\n";
    for (const QString& line : replyHeaders.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        // The test for cookie catches both Cookie and Set-Cookie: a line Set-Cookie: id=1 is shown
        // as Set-Cookie: ********.
        const bool secret = isSecretName(name) || name.contains(QLatin1String("cookie"), Qt::CaseInsensitive);
        const QString shown = secret ? name + QStringLiteral(": ") + kMask : line;
        replyLines.append(shown);
        if (!json) out << "  " << shownText(shown) << "\n";
    }
    doc.insert(QStringLiteral("responseHeaders"), replyLines);
    const QString evidence = kv::callEvidenceText(s.connection(), s.company(), guid);
    doc.insert(QStringLiteral("evidence"), evidence.isEmpty() ? QJsonValue() : QJsonValue(evidence));
    doc.insert(QStringLiteral("response"), response);
    // JSON is written in one piece here, after the last member is in place, so a failure earlier
    // prints no partial document.
    if (json) {
        kvcli::printJson(out, doc);
        return 0;
    }
    if (!evidence.isEmpty()) out << "Evidencia:\n" << evidence;
    out << "Respuesta:\n" << shownText(response, true) << "\n";
    return 0;
}

// An endpoint of the company by code or name; a usage error when there is none.
void requireEndpoint(EngineSession& s, const QString& wanted, bool isCode, int code) {
    // Lets the log tell a mistyped endpoint, which is an error, from a real one that has no
    // transactions, which is an empty list. It looks in the whole company, not only in the user's
    // groups.
    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    QString sql = QStringLiteral("Select COD_ENDP from GN_CIAPI where COD_EMPR = :P_COD_EMPR");
    if (isCode) {
        sql += QStringLiteral(" and COD_ENDP = :P_COD_ENDP");
        p.add("P_COD_ENDP", kv::FieldType::SmallInt, code);
    } else {
        // The same UPPER comparison as the filter in logCommand, so a name accepted here also
        // matches there.
        sql += QStringLiteral(" and UPPER(NMB_ENDP) = UPPER(:P_NMB_ENDP)");
        p.add("P_NMB_ENDP", kv::FieldType::String, wanted);
    }
    if (temporal(s.dtm(), sql, p).rows.isEmpty())
        throw UsageError(QStringLiteral("No hay un endpoint \"%1\" en la empresa %2 (vea \"kvelorim catalogue\")")
                             .arg(shownText(wanted))
                             .arg(s.company()));
}

int logCommand(Context& c) {
    const std::optional<QString> endpoint = c.takeOption(QStringLiteral("--endpoint"));
    const std::optional<QString> last = c.takeOption(QStringLiteral("--last"));
    const std::optional<QString> show = c.takeOption(QStringLiteral("--show"));
    const std::optional<QString> curl = c.takeOption(QStringLiteral("--curl"));
    const bool includeSecrets = c.takeFlag(QStringLiteral("--include-secrets"));
    const kvcli::OutputFormat format = c.takeFormat();
    c.expectNoMore();
    // A --last outside 1 to 100000 is refused; without it the list has up to 20 rows. The number
    // goes into the SQL text further on, so this check must stay in front of it.
    const int limit = last ? kvcli::toInt(*last, QStringLiteral("--last"), 1, 100000) : 20;
    if (curl && format == kvcli::OutputFormat::Json)
        throw UsageError(QStringLiteral("--curl escribe una orden, no JSON: no va con --format json"));
    EngineSession s(c);
    // --show is looked at first, then --curl; with either, --endpoint and --last have no effect.
    if (show) return showTransaction(s, c.out, *show, format);
    if (curl) return kvcli::printCurlCommand(s, c, *curl, includeSecrets);

    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    // The left joins keep transactions without an endpoint row or a GN_RSAPI row in the list.
    QString sql = QStringLiteral(
        "Select t.ACT_HORA, t.IDE_TRAN, t.COD_ENDP, e.NMB_ENDP, t.COD_RETO, t.MEN_RETO, r.NUM_INTE from GN_DTAPI t "
        "left join GN_CIAPI e on e.COD_EMPR = t.COD_EMPR and e.COD_ENDP = t.COD_ENDP left join GN_RSAPI r on "
        "r.COD_EMPR = t.COD_EMPR and r.IDE_TRAN = t.IDE_TRAN where t.COD_EMPR = :P_COD_EMPR");
    if (endpoint) {
        bool isCode = false;
        const int code = endpoint->toInt(&isCode);
        requireEndpoint(s, *endpoint, isCode, code);
        // A name may belong to several endpoints. consume refuses that, but the log lists the
        // transactions of them all.
        if (isCode) {
            sql += QStringLiteral(" and t.COD_ENDP = :P_COD_ENDP");
            p.add("P_COD_ENDP", kv::FieldType::SmallInt, code);
        } else {
            // A transaction whose endpoint row is gone has a null name here and drops out of a
            // search by name.
            sql += QStringLiteral(" and UPPER(e.NMB_ENDP) = UPPER(:P_NMB_ENDP)");
            p.add("P_NMB_ENDP", kv::FieldType::String, *endpoint);
        }
    }
    // IDE_TRAN settles the order of transactions with the same time, so the limit cuts at the same
    // row on repeated runs.
    sql += QStringLiteral(" order by t.ACT_HORA desc, t.IDE_TRAN limit %1").arg(limit); // a validated number
    const kv::DataPacket d = temporal(s.dtm(), sql, p);
    if (format == kvcli::OutputFormat::Json) {
        // Shape "kvelorim-log" 1: resources/json-schema/log.schema.json.
        QJsonArray list;
        for (const QVariantList& r : d.rows) {
            const bool started = !cell(d, r, "NUM_INTE").isEmpty();
            // A null result means no code was recorded; state then says whether the call started.
            list.append(QJsonObject{
                {QStringLiteral("transaction"), cell(d, r, "IDE_TRAN")},
                {QStringLiteral("time"), cell(d, r, "ACT_HORA")},
                {QStringLiteral("endpoint"), cell(d, r, "COD_ENDP").toInt()},
                {QStringLiteral("endpointName"), cell(d, r, "NMB_ENDP")},
                {QStringLiteral("result"),
                 cell(d, r, "COD_RETO").isEmpty() ? QJsonValue() : QJsonValue(cell(d, r, "COD_RETO").toInt())},
                {QStringLiteral("state"), resultState(cell(d, r, "COD_RETO"), started)},
                {QStringLiteral("status"), cell(d, r, "MEN_RETO").section(QStringLiteral("\r\n"), 0, 0)}});
        }
        kvcli::printJson(c.out, {{QStringLiteral("format"), QStringLiteral("kvelorim-log")},
                                 {QStringLiteral("version"), 1},
                                 {QStringLiteral("company"), s.company()},
                                 {QStringLiteral("transactions"), list}});
        return 0;
    }
    if (d.rows.isEmpty()) c.out << "(no hay transacciones)\n";
    for (const QVariantList& r : d.rows) {
        // Only the first line, at most 60 characters, so a transaction stays on one line; JSON
        // gives that line uncut.
        const QString firstLine = cell(d, r, "MEN_RETO").section(QStringLiteral("\r\n"), 0, 0).left(60);
        c.out << cell(d, r, "ACT_HORA") << "  " << cell(d, r, "IDE_TRAN") << "  " << cell(d, r, "COD_ENDP") << " "
              << shownText(cell(d, r, "NMB_ENDP")) << "  "
              << resultOf(cell(d, r, "COD_RETO"), !cell(d, r, "NUM_INTE").isEmpty()) << "  " << shownText(firstLine)
              << "\n";
    }
    return 0;
}

const kvcli::Help catalogueCommandHelp({"catalogue"}, {
    .description = QStringLiteral("Lista los grupos de API y los endpoints que el usuario puede usar en la empresa: código, nombre, dirección y formato del cuerpo (J JSON, F formulario)."),
    .options = {{QStringLiteral("--format text|json"), QStringLiteral("la forma de la salida (por omisión text; json: docs/json-output.md)")}},
    .examples = {QStringLiteral("kvelorim --user ANA catalogue"), QStringLiteral("kvelorim --user ANA catalogue --format json")}});
const Registration catalogueCommand({"catalogue"}, QStringLiteral("[--user U] [--company N] catalogue [--format text|json]"),
                                    QStringLiteral("grupos de API y endpoints que el usuario puede usar"),
                                    [](Context& c) {
                                        // The arguments are settled before EngineSession is built,
                                        // so a wrong option fails without a login.
                                        const kvcli::OutputFormat format = c.takeFormat();
                                        c.expectNoMore();
                                        EngineSession s(c);
                                        return printCatalogue(s.dtm(), c.out, format);
                                    });

const kvcli::Help consumeCommandHelp({"consume"}, {
    .description = QStringLiteral("Abre una transacción, copia la estructura del endpoint (código o nombre), aplica los valores dados y envía la llamada; la transacción queda guardada. La respuesta entera (línea de estado, CR LF y el cuerpo) va a la salida estándar, byte a byte si es una tubería; \"Transaccion: GUID\" va a la de errores. Los valores se revisan contra el tipo de su elemento antes de abrir la transacción. Sale con 0 si el resultado es 0, 1 si es -1 y 2 si el comando no pudo empezar."),
    .options = {{QStringLiteral("--set NOMBRE=VALOR"), QStringLiteral("el valor de un elemento, si no de un encabezado; se repite")}, {QStringLiteral("--row ARREGLO:COL=VAL,COL=VAL"), QStringLiteral("una fila de un arreglo (\"\\,\" es una coma dentro de un valor); se repite")}, {QStringLiteral("--reuse-rows"), QStringLiteral("las filas de los arreglos de la transacción anterior más reciente del endpoint")}, {QStringLiteral("--json ARCHIVO|-"), QStringLiteral("envía en modo JSON el cuerpo de ARCHIVO (\"-\": la entrada estándar)")}, {QStringLiteral("--recorded"), QStringLiteral("escribe el texto que guarda la transacción (hasta 999 caracteres) en vez de la respuesta")}},
    .environment = {{QStringLiteral("KVELORIM_CA_BUNDLE"), QStringLiteral("autoridades adicionales en las que confiar (PEM)")}, {QStringLiteral("KVELORIM_HTTP_CONNECT_TIMEOUT_MS"), QStringLiteral("el límite para conectar (por omisión 30000)")}, {QStringLiteral("KVELORIM_HTTP_TIMEOUT_MS"), QStringLiteral("el límite de la llamada entera (por omisión 120000)")}, {QStringLiteral("KVELORIM_HTTP_MAX_RESPONSE_BYTES"), QStringLiteral("el tamaño máximo de la respuesta (por omisión 32 MB)")}},
    .examples = {QStringLiteral("kvelorim consume 102 --set nombre=Ana --row 'lineas:concepto=Sueldo,valor=2500'"), QStringLiteral("echo '{\"name\":\"Carla\"}' | kvelorim consume 104 --json -")}});
const Registration consumeCommand(
    {"consume"},
    QStringLiteral("[--user U] [--company N] consume ENDPOINT [--set NOMBRE=VALOR]... [--row ARREGLO:COL=VAL,COL=VAL]... "
                   "[--reuse-rows] [--json ARCHIVO|-] [--recorded]"),
    QStringLiteral("consume un endpoint: la respuesta entera a la salida estándar (--recorded: el texto que guarda la "
                   "transacción), \"Transaccion: GUID\" a la de errores; sale con 0 si el resultado es 0, 1 si es -1 "
                   "y 2 si el comando no pudo empezar"),
    consume);

const kvcli::Help logRegistrationHelp({"log"}, {
    .description = QStringLiteral("Lista las transacciones de la empresa, la más reciente primero, con su resultado (\"enviada, sin resultado\" si el proceso terminó con la llamada en curso, \"sin enviar\" si la llamada no empezó); --show muestra una con sus elementos, sus intentos, el cuerpo enviado, la evidencia y la respuesta entera; --curl la escribe como una orden curl. Los valores de nombres secretos se muestran como ********."),
    .options = {{QStringLiteral("--endpoint E"), QStringLiteral("solo las del endpoint E (código o nombre)")}, {QStringLiteral("--last N"), QStringLiteral("las N más recientes (por omisión 20)")}, {QStringLiteral("--show GUID"), QStringLiteral("muestra la transacción GUID")}, {QStringLiteral("--curl GUID"), QStringLiteral("escribe la llamada GUID como una orden curl")}, {QStringLiteral("--include-secrets"), QStringLiteral("con --curl: los valores secretos tal cual")}, {QStringLiteral("--format text|json"), QStringLiteral("la forma de la salida de la lista y de --show (por omisión text)")}},
    .environment = {{QStringLiteral("KVELORIM_MASK_NAMES"), QStringLiteral("más nombres (separados por comas) cuyos valores no se muestran")}},
    .examples = {QStringLiteral("kvelorim log --last 5"), QStringLiteral("kvelorim log --endpoint 102 --format json"), QStringLiteral("kvelorim log --show 7ADFCC7D-9B28-48AA-BAAF-A272DE351A20")}});
const Registration logRegistration({"log"},
                                   QStringLiteral("[--user U] [--company N] log [--endpoint E] [--last N] [--show GUID] [--curl GUID [--include-secrets]] [--format text|json]"),
                                   QStringLiteral("lista las transacciones, muestra una con sus elementos o la escribe como una orden curl"), logCommand);

} // namespace

namespace kvcli {

// locateEndpoint has internal linkage in the unnamed namespace; this wrapper and the two functions
// below lend the steps of consume to other sources. After it the endpoint dataset stands on the
// row found.
void locateConsumedEndpoint(TDtmVelorim& dtm, const QString& wanted) {
    locateEndpoint(dtm, wanted);
}

// Meant to run before prepareConsumption: there a bad value is found only after a transaction was
// opened, which then has to be deleted.
void checkConsumedValues(const ItemTypes& types, const QStringList& sets, const QStringList& rowSpecs) {
    checkValues(types, sets, rowSpecs);
}

// Fills a transaction as consume does but does not send it. The endpoint must be current in the
// dataset, so locateConsumedEndpoint comes first. On return the transaction is open with its
// headers, elements and rows, and sending or dropping it is up to the caller; on an exception it
// has been dropped already.
void prepareConsumption(TDtmVelorim& dtm, const ItemTypes& types, const QStringList& sets, const QStringList& rowSpecs) {
    dtm.AddRequestTransactioToDataBase();
    try {
        dtm.OpenInfoDataHeadersFromDataBase();
        // The array rows of the last request go with it, as the window's refresh does.
        if (dtm.ClntExtendedData->active()) dtm.ClntExtendedData->close();
        // The rows must be closed before this, or those of the previous request could be left in
        // ClntExtendedData and be saved with this one.
        dtm.OpenInfoDataElementsFromDataBase();
        for (const QString& r : rowSpecs) applyRow(dtm, r, types);
        for (const QString& s : sets) applySet(dtm, s);
        dtm.AddExtendedDataToDataBase();
    } catch (...) {
        dtm.DropTransactioToDataBase();
        throw;
    }
}

} // namespace kvcli
