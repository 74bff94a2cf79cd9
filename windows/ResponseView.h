#pragma once
// What the Response page of the request window shows beside the response text: the recorded
// response as a foldable tree with a find box (a toggle; the text stays the default view and is
// never changed), the response headers, what the call's evidence says, and a button that copies
// the call as a curl command line.
//
// The tree is built from the whole recorded body the first time it is asked for. A body that is
// not a JSON document shows as text only.

#include <QByteArray>
#include <QModelIndexList>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTabWidget;
class QToolButton;
class QTreeView;

class ResponseView : public QWidget {
    Q_OBJECT
public:
    // `raw` is the page's response text; the view holds it in its first place.
    ResponseView(QPlainTextEdit* raw, QWidget* parent);

    // The recorded response of the last call: its header lines (CR LF each) and whole body.
    void setResponse(const QByteArray& headers, const QByteArray& body, const QString& evidence = QString());
    void clearResponse();
    // Shows the tree (true) or the text (false); the tree only when the body is a JSON document.
    void showTree(bool tree);
    // Selects the next item whose name or value contains `text` (case-insensitive), from the
    // top after the last one; false when none does.
    bool findNext(const QString& text);

    QToolButton* BttnVerArbol;
    QLineEdit* EdtBuscar;
    QPushButton* SpdBttnCopiarCurl;
    QTreeView* TreeRespuesta;
    QPlainTextEdit* MemoEncabezados;
    QPlainTextEdit* MemoEvidencia;
    QTabWidget* TabsDetalle; // the headers and the evidence
    QLabel* LblAviso;

    // Copies the call as a curl command line; the text it answers is shown in LblAviso.
    std::function<QString()> onCopyCurl;

    QStandardItemModel* model() const { return m_model; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTree();

    QPlainTextEdit* m_raw;
    QStackedWidget* m_stack;
    QStandardItemModel* m_model;
    QByteArray m_body;
    bool m_built = false;
    bool m_isJson = false;
    QString m_findText;
    QModelIndexList m_matches;
    int m_match = -1;
};
