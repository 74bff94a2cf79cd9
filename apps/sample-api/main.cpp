// kvelorim-sample-api: the demo's REST API on 127.0.0.1.
#include "apps/sample-api/SampleApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

// Exit status 2 means a bad port argument and 1 means the port could not be bound. A --help or
// unknown option ends the process inside parser.process().
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvelorim-sample-api"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sample REST API for the KVelorim demo (127.0.0.1 only)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default 8089; 0: any free port)."),
                                        QStringLiteral("PORT"), QStringLiteral("8089"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("Token issued and required (default KVELORIM_SAMPLE_TOKEN, "
                                                        "else demo-token-123)."),
                                         QStringLiteral("TOKEN"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    parser.addOptions({portOption, tokenOption, quietOption});
    parser.process(app);

    bool ok = false;
    // toInt reports through ok whether the text was a number, because 0 is also a valid answer
    // here: "0" passes and asks for any free port, while "abc", "-1" and "65536" are refused.
    const int port = parser.value(portOption).toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        std::fprintf(stderr, "kvelorim-sample-api: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    kv::SampleApiOptions options;
    options.port = port;
    // The command line wins over the environment, and with neither the default in SampleApiOptions
    // stays.
    if (parser.isSet(tokenOption))
        options.token = parser.value(tokenOption);
    else if (qEnvironmentVariableIsSet("KVELORIM_SAMPLE_TOKEN"))
        options.token = qEnvironmentVariable("KVELORIM_SAMPLE_TOKEN");
    if (!parser.isSet(quietOption))
        options.log = [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            // Flushing per line keeps the log current when stdout is a pipe or file, which would
            // otherwise be buffered in blocks.
            std::fflush(stdout);
        };

    kv::SampleApi api(options);
    // Binding is separate from run() because run() blocks: the port must be known and printed
    // first, and with --port 0 only bound holds the real number.
    const int bound = api.bind();
    if (bound <= 0) {
        std::fprintf(stderr, "kvelorim-sample-api: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    api.run();
    return 0;
}
