#pragma once
// The calendar dialog of the date button: borderless and rounded, a month calendar whose
// title shows the suite's blue, "X" to cancel and "&Aceptar" (also a double click or Enter
// on a day).

#include <QDialog>
#include <QString>

class QCalendarWidget;
class QLabel;
class QPushButton;
class QToolButton;

class TMorvexDate : public QDialog {
    Q_OBJECT
public:
    explicit TMorvexDate(QWidget* owner = nullptr);

    // Shows the dialog starting at `dateText` (the process's short date format; today when
    // it does not parse). On OK `dateText` becomes the chosen date in that format; on any
    // other result "Unknown".
    void GetDate(QString& dateText);

    QCalendarWidget* calendario() const { return MnthClndrMorvex; }
    static QColor colorTitulo(); // RGB 47,125,187

protected:
    void showEvent(QShowEvent* e) override;

private:
    void redondear(int ancho, int alto);
    QLabel* Image2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QCalendarWidget* MnthClndrMorvex = nullptr;
    QPushButton* BtnAceptar = nullptr;
    QString m_inicial;
};
