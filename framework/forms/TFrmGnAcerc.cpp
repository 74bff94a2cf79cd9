/*
 * Fills a fixed-size about dialog with the program's title, file, dates and versions, plus the
 * machine's memory and free disk space. The constructor only lays out labels, most of them still
 * empty. PGn_Acercade stores the caller's texts without touching the labels, so it has to run
 * before the dialog is shown. Each show event then goes through FormShow, which reads the system
 * figures and passes them and the stored texts through the static formatting helpers into the
 * labels.
 */
#include "framework/forms/TFrmGnAcerc.h"

#include "platform/text/Text.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>
#include <sys/sysinfo.h>

namespace {
QString grouped(quint64 n) {
    QString digits = QString::number(n);
    // Works from the right, so an insertion never shifts the positions still to come: 1234567
    // becomes 1234.567, then 1.234.567. Stopping at i > 0 keeps 123 from getting a leading dot.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char('.'));
    return digits;
}
QLabel* label(QWidget* parent, const QString& name, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}
} // namespace

TFrmGnAcerc::TFrmGnAcerc(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmGnAcerc"));
    setWindowTitle(QStringLiteral("Acerca de MORVEX HCM"));
    setFixedSize(357, 424);
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    root->addLayout(form);
    LblCaption = label(this, QStringLiteral("LblCaption"), QStringLiteral("MorveX HCM"));
    lblArchivo = label(this, QStringLiteral("lblArchivo"));
    LblFechaCliente = label(this, QStringLiteral("LblFechaCliente"));
    LblFechaServidor = label(this, QStringLiteral("LblFechaServidor"));
    nVersionCliente = label(this, QStringLiteral("nVersionCliente"));
    nVersionServidor = label(this, QStringLiteral("nVersionServidor"));
    LblMemoriaTotal = label(this, QStringLiteral("LblMemoriaTotal"));
    LblMemoriaUsada = label(this, QStringLiteral("LblMemoriaUsada"));
    lblLibre = label(this, QStringLiteral("lblLibre"));
    lblArchivo->setWordWrap(true);
    LblCaption->setWordWrap(true); // a long title goes on two lines, never cut
    form->addRow(QStringLiteral("Título:"), LblCaption);
    form->addRow(QStringLiteral("Nombre del Archivo:"), lblArchivo);
    form->addRow(QStringLiteral("Fecha Archivo Cliente:"), LblFechaCliente);
    form->addRow(QStringLiteral("Fecha Archivo Servidor:"), LblFechaServidor);
    form->addRow(QStringLiteral("Versión Cliente:"), nVersionCliente);
    form->addRow(QStringLiteral("Versión Servidor:"), nVersionServidor);
    form->addRow(QStringLiteral("Memoria Sistema:"), LblMemoriaTotal);
    form->addRow(QStringLiteral("Memoria Usada:"), LblMemoriaUsada);
    form->addRow(QStringLiteral("Libre:"), lblLibre);
    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("Programa de la suite de recursos humanos y nómina."));
    Label2 = label(this, QStringLiteral("Label2"),
                   QStringLiteral("Este programa está protegido por las leyes de derechos de autor. Su copia o "
                                  "distribución sin autorización está prohibida."));
    Label2->setWordWrap(true);
    LblCprght = label(this, QStringLiteral("LblCprght"));
    root->addStretch(1);
    root->addWidget(Label1);
    root->addWidget(Label2);
    root->addWidget(LblCprght);
    OkButton = new QPushButton(QStringLiteral("&Cerrar"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    root->addWidget(OkButton, 0, Qt::AlignHCenter);
}

// If the dialog is already visible, the new texts appear only at its next show event.
void TFrmGnAcerc::PGn_Acercade(const QString& pApplicationName, const QString& pFileName, const QString& pFechaCliente,
                               const QString& pVersionCliente, const QString& pFechaServidor,
                               const QString& pVersionServidor) {
    FApplicationName = pApplicationName;
    FFileName = pFileName;
    FFechaCliente = pFechaCliente;
    FVersionCliente = pVersionCliente;
    FFechaServidor = pFechaServidor;
    FVersionServidor = pVersionServidor;
}

QString TFrmGnAcerc::memoryText(quint64 totalBytes) {
    return grouped(totalBytes / 1024) + QStringLiteral(" KB");
}
QString TFrmGnAcerc::loadText(int percent) {
    return QStringLiteral("%1 %").arg(percent);
}
// The division drops the remainder, so anything under 1048576 bytes reads as 0 MB.
QString TFrmGnAcerc::freeText(quint64 freeBytes) {
    return grouped(freeBytes / (1024 * 1024)) + QStringLiteral(" MB libres");
}
// Takes the text of /proc/meminfo and returns a whole percentage, rounded down, or -1 when the
// total or the available figure is missing. With MemTotal 16000000 and MemAvailable 12000000 the
// result is 25.
int TFrmGnAcerc::usedPercent(const QByteArray& meminfo) {
    // What the programs hold: the page cache and reclaimable buffers are not in use.
    quint64 total = 0, available = 0;
    // Kept apart from the value because an available figure of 0 is a valid reading (100 percent
    // used), not a missing line.
    bool haveAvailable = false;
    for (const QByteArray& line : meminfo.split('\n')) {
        // The file pads its columns with runs of blanks; simplified() reduces them to one, so
        // parts[1] is the number.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        if (parts[0] == "MemTotal:") total = parts[1].toULongLong();
        else if (parts[0] == "MemAvailable:") {
            available = parts[1].toULongLong();
            haveAvailable = true;
        }
    }
    if (!total || !haveAvailable) return -1;
    // The subtraction is unsigned: without std::min, an available figure above the total would
    // wrap to a huge value instead of giving 0.
    return int((total - std::min(available, total)) * 100 / total);
}

QString TFrmGnAcerc::shownDate(const QString& text) {
    // A date written the ISO way (the launcher's build date) reads like the server's date.
    const QDate iso = QDate::fromString(kv::trimmed(text), Qt::ISODate);
    // Text that is not an ISO date, including an empty one, is returned unchanged.
    return iso.isValid() ? kv::formatDate(iso) : text;
}

// Keeps what follows the last hyphen: "Suite - Nómina" gives "Nómina". A title without one is only
// trimmed, and one that ends in a hyphen gives an empty text.
QString TFrmGnAcerc::shownTitle(const QString& title) {
    const qsizetype dash = title.lastIndexOf(QLatin1Char('-'));
    return kv::trimmed(dash < 0 ? title : title.mid(dash + 1));
}

void TFrmGnAcerc::showEvent(QShowEvent* e) {
    // The labels are filled before the base class handles the event, and again at every show, so a
    // reopened dialog has current figures.
    FormShow();
    QDialog::showEvent(e);
}

void TFrmGnAcerc::FormShow() {
    struct sysinfo si {};
    // When sysinfo fails, both memory labels keep the text they had.
    if (sysinfo(&si) == 0 && si.totalram > 0) {
        // sysinfo counts memory in blocks of mem_unit bytes; a unit of 0 is taken as 1 so the
        // total does not become zero and break the division below.
        const quint64 unit = si.mem_unit ? si.mem_unit : 1;
        const quint64 total = quint64(si.totalram) * unit;
        const quint64 free = (quint64(si.freeram) + quint64(si.bufferram)) * unit;
        LblMemoriaTotal->setText(memoryText(total));
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        const int used = meminfo.open(QIODevice::ReadOnly) ? usedPercent(meminfo.readAll()) : -1;
        // The sysinfo figures serve only when usedPercent gives -1. They leave the page cache
        // counted as used, so this percentage tends to be higher.
        LblMemoriaUsada->setText(loadText(used >= 0 ? used : int((total - std::min(free, total)) * 100 / total)));
    }
    // Measures the volume of the working directory, which may differ from the one holding the
    // program.
    const QStorageInfo disk(QDir::currentPath());
    // bytesAvailable() is negative for an invalid volume, and the cast would turn that into an
    // enormous size; 0 is shown instead.
    lblLibre->setText(freeText(disk.isValid() ? quint64(disk.bytesAvailable()) : 0));
    // The file name decides whether the caller's data is used here: when it is empty, the stored
    // application name is ignored too and the caption stays as it was.
    if (!FFileName.isEmpty()) {
        LblCaption->setText(shownTitle(FApplicationName));
        lblArchivo->setText(FFileName);
    } else {
        lblArchivo->setText(QCoreApplication::applicationFilePath()); // the path as it is
    }
    LblFechaCliente->setText(shownDate(FFechaCliente));
    LblFechaServidor->setText(shownDate(FFechaServidor));
    nVersionCliente->setText(FVersionCliente);
    nVersionServidor->setText(FVersionServidor);
    LblCprght->setText(QStringLiteral("© %1 MorveX. Todos los derechos reservados.").arg(QDate::currentDate().year()));
}
