#pragma once
// The about box: program title and file, client and server versions and dates, the
// machine's memory and the free space of the current folder's disk.

#include <QDialog>

class QLabel;
class QPushButton;

class TFrmGnAcerc : public QDialog {
    Q_OBJECT
public:
    explicit TFrmGnAcerc(QWidget* owner = nullptr);

    void PGn_Acercade(const QString& pApplicationName, const QString& pFileName, const QString& pFechaCliente,
                      const QString& pVersionCliente, const QString& pFechaServidor, const QString& pVersionServidor);
    void FormShow();

    QLabel *LblCaption, *lblArchivo, *LblFechaCliente, *LblFechaServidor, *nVersionCliente, *nVersionServidor,
        *LblMemoriaTotal, *LblMemoriaUsada, *lblLibre, *Label1, *Label2, *LblCprght;
    QPushButton* OkButton;

    // "12.345.678 KB", "37 %", "1.234 MB libres" from byte counts.
    static QString memoryText(quint64 totalBytes);
    static QString loadText(int percent);
    static QString freeText(quint64 freeBytes);
    // The title shown: the text after the last "-", trimmed.
    // The share of memory in use from /proc/meminfo (MemTotal less MemAvailable); -1 without them.
    static int usedPercent(const QByteArray& meminfo);
    // An ISO date (yyyy-mm-dd) in the process's date format; any other text as it is.
    static QString shownDate(const QString& text);
    static QString shownTitle(const QString& title);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString FVersionCliente, FFechaCliente, FVersionServidor, FFechaServidor, FFileName, FApplicationName;
};
