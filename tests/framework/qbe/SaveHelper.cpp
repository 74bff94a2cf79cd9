// Writes one saved query over and over, alternating two contents, until it is killed.
#include "framework/qbe/ConsultasGuardadas.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kv::qbe::ConsultasGuardadas c(QStringLiteral("TFrmMatar"));
    for (int i = 0;; ++i) {
        kv::qbe::ConsultaGuardada q;
        const QString v = QString(5000, QLatin1Char(i % 2 ? 'b' : 'a'));
        for (int k = 0; k < 40; ++k) q.criterios.append({QStringLiteral("CAMPO_%1").arg(k), v});
        c.guardar(QStringLiteral("SQL001"), q);
        if (i == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
