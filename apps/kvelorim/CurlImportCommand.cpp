// catalogue import --curl: curl command lines (one given, or a file of them) become endpoints of
// one group of the session's company; what the catalogue cannot hold is listed.
#include "OpenApiCommand.h"
#include "EngineSession.h"

#include "engine/CurlImport.h"
#include "platform/text/Error.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace kvcli {

// Takes curl text from the argument, a file or standard input, then opens the session and reads
// the company's stored catalogue, which serves both to choose the group code and to map the
// commands. The mapped group and its example rows go to storeImportedGroup, which writes them and
// prints the result. Nothing is stored until at least one command has become an endpoint, so an
// input that fails earlier leaves the catalogue as it was.
int importCurl(Context& c, const QString& given) {
    const std::optional<QString> group = c.takeOption(QStringLiteral("--group"));
    c.expectNoMore();
    // The command itself, or the file (or "-") that holds such commands.
    QString text;
    QString source = QStringLiteral("la orden");
    static const QRegularExpression command(QStringLiteral("^\\s*(\\$\\s+)?curl(\\s|$)"));
    if (command.match(given).hasMatch()) {
        text = given;
    } else {
        QFile f;
        const bool standardInput = given == QLatin1String("-");
        if (standardInput ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(given), !f.open(QIODevice::ReadOnly)))
            throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(given, f.errorString()));
        text = QString::fromUtf8(f.readAll());
        source = standardInput ? QStringLiteral("la entrada estándar") : given;
    }

    EngineSession s(c);
    const kv::Catalogue stored = kv::readCatalogue(s.connection(), s.company());
    kv::CurlImportOptions options;
    options.stored = &stored;
    options.groupCode = importGroupCode(group, stored);
    kv::CurlImport mapped;
    try {
        mapped = kv::mapCurlCommands(text, options);
    } catch (const kv::Error& e) {
        throw UsageError(QStringLiteral("%1: %2").arg(source, e.message()));
    }
    for (const kv::ImportNote& n : mapped.notes) c.err << "kvelorim: " << n.where << ": " << n.reason << "\n";
    // The notes are already written by now, so the user sees why each command was left out before
    // this error ends the run.
    if (mapped.group.endpoints.isEmpty())
        throw ConfigError(QStringLiteral("%1: ninguna orden curl se pudo importar").arg(source));
    return storeImportedGroup(c, s, stored, mapped.group, mapped.exampleRows);
}

// Without --group the code is one above the highest stored: groups 3 and 7 give 8, and an empty
// catalogue gives 1.
int importGroupCode(const std::optional<QString>& group, const kv::Catalogue& stored) {
    if (group) return toInt(*group, QStringLiteral("--group"), 1, 2147483647);
    int highest = 0;
    for (const kv::CatalogueGroup& g : stored.groups) highest = std::max(highest, g.code);
    return highest + 1;
}

int storeImportedGroup(Context& c, EngineSession& s, const kv::Catalogue& stored, const kv::CatalogueGroup& group,
                       const QList<QStringList>& exampleRows) {
    bool newGroup = true;
    // Compared with the catalogue read before the write; --group may name a group that already
    // exists, and then the grant hint below is not printed.
    for (const kv::CatalogueGroup& g : stored.groups) newGroup = newGroup && g.code != group.code;
    kv::Catalogue catalogue;
    catalogue.groups.append(group);
    kv::storeCatalogue(s.connection(), catalogue, s.company(), s.user());
    c.out << "Grupo " << group.code << " (" << group.name << ") de la empresa " << s.company() << ": "
          << group.endpoints.size() << " endpoint(s) importados\n";
    for (qsizetype i = 0; i < group.endpoints.size(); ++i) {
        const kv::CatalogueEndpoint& e = group.endpoints.at(i);
        c.out << "  " << e.code << "\t" << e.name << "\t" << e.url << "/" << e.resource << "\n";
        // A row is printed ready to paste in a shell: each single quote closes the quoted text,
        // adds an escaped quote and reopens it, so O'Neil becomes 'O'\''Neil'. An endpoint without
        // an entry in exampleRows gets an empty list and prints no row.
        for (const QString& row : exampleRows.value(i))
            c.out << "    fila del ejemplo: --row '" << QString(row).replace(QLatin1String("'"), QLatin1String("'\\''"))
                  << "'\n";
    }
    if (newGroup)
        c.err << "kvelorim: el grupo " << group.code << " es nuevo; concédalo a sus usuarios con: kvelorim user "
              << "grant USUARIO --company " << s.company() << " --group " << group.code << "\n";
    return 0;
}

} // namespace kvcli
