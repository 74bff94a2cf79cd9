/*
 * Lets the user pick a day in a small frameless calendar and hands it back as text. GetDate stores
 * the starting text and runs the dialog; showEvent then parses that text and selects the day. The
 * accept button ends in accept(), also when a day is activated, and "X" ends in reject(). GetDate
 * overwrites the caller's text in both cases.
 */
#include "framework/controls/TMorvexDate.h"

#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Resources.h"
#include "platform/ui/SuiteColors.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

QColor TMorvexDate::colorTitulo() { return QColor(47, 125, 187); }

TMorvexDate::TMorvexDate(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("MorvexDate"));
    setWindowTitle(QStringLiteral("Morvex Calendario"));
    setFixedSize(220, 228);
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    // The background is placed by hand, outside the layout, and as the first child created it lies
    // beneath the others. rect() already measures 220 x 228 because the fixed size was set before.
    Image2->setGeometry(rect());
    Image2->setScaledContents(true);
    Image2->setPixmap(kv::bitmap(QStringLiteral("FondoCalendario")));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(6, 4, 6, 6);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("X"));
    SpeedButton1->setAutoRaise(true);
    QFont bold(QStringLiteral("Arial"));
    bold.setBold(true);
    SpeedButton1->setFont(bold);
    l->addWidget(SpeedButton1, 0, Qt::AlignRight);
    MnthClndrMorvex = new QCalendarWidget(this);
    MnthClndrMorvex->setObjectName(QStringLiteral("MnthClndrMorvex"));
    MnthClndrMorvex->setLocale(QLocale(QLocale::Spanish));
    MnthClndrMorvex->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    MnthClndrMorvex->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    QFont f = MnthClndrMorvex->font();
    f.setBold(true);
    // Caps the size: a 10-point font becomes 8, a 7-point one stays 7.
    f.setPointSizeF(qMin(f.pointSizeF(), 8.0));
    MnthClndrMorvex->setFont(f);
    // Colours: the title follows the Highlight role of the navigation bar's palette.
    if (QWidget* nav = MnthClndrMorvex->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"))) {
        QPalette p = nav->palette();
        p.setColor(QPalette::Highlight, colorTitulo());
        p.setColor(QPalette::HighlightedText, kv::cl::White());
        p.setColor(QPalette::ButtonText, kv::cl::White());
        p.setColor(QPalette::WindowText, kv::cl::White());
        nav->setPalette(p);
    }
    // This object name, like that of the navigation bar above, is internal to Qt. If the lookup
    // finds nothing, the standard colours remain.
    if (auto* view = MnthClndrMorvex->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        QPalette p = view->palette();
        p.setColor(QPalette::Base, kv::cl::White());
        p.setColor(QPalette::Window, kv::cl::Window());
        p.setColor(QPalette::Text, kv::cl::WindowText());
        p.setColor(QPalette::Disabled, QPalette::Text, kv::cl::Silver()); // days of other months
        view->setPalette(p);
    }
    l->addWidget(MnthClndrMorvex, 1);
    BtnAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    BtnAceptar->setObjectName(QStringLiteral("BtnAceptar"));
    BtnAceptar->setDefault(true);
    l->addWidget(BtnAceptar);
    connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
    connect(SpeedButton1, &QToolButton::clicked, this, &QDialog::reject);
    // A double click or Enter on a day accepts.
    connect(MnthClndrMorvex, &QCalendarWidget::activated, BtnAceptar, &QPushButton::click);
    // The fixed size makes this redondear(22, 22); showEvent replaces the mask with the 17 x 17
    // one.
    redondear(width() / 10, height() / 10);
}

// A rounded rectangle whose corner ellipse is `ancho` x `alto` pixels.
void TMorvexDate::redondear(int ancho, int alto) {
    QPainterPath path;
    // The parameters are full diameters but addRoundedRect takes radii, so 17 becomes 8.5.
    path.addRoundedRect(QRectF(rect()), ancho / 2.0, alto / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TMorvexDate::showEvent(QShowEvent* e) {
    redondear(17, 17);
    // Parsing at each show makes a reused dialog start from the text of the latest GetDate call.
    const QDateTime d = kv::parseDateTime(m_inicial);
    MnthClndrMorvex->setSelectedDate(d.isValid() ? d.date() : QDate::currentDate());
    QDialog::showEvent(e);
}

void TMorvexDate::GetDate(QString& dateText) {
    m_inicial = dateText;
    // TKsFecha compares its result with the literal "Unknown", so the marker must stay the same in
    // both places.
    if (kv::Dialogs::current().exec(*this) == QDialog::Accepted)
        dateText = kv::formatDate(MnthClndrMorvex->selectedDate());
    else
        dateText = QStringLiteral("Unknown");
}
