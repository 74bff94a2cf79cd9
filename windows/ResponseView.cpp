/*
 * Shows one recorded response as text or as a tree, with a search over the tree. `setResponse` is
 * the way in for data: it stores the body, drops the old rows and matches and goes back to the
 * text. `showTree` has the rows built on first demand by `TreeReader`, which walks bytes that
 * QJsonDocument has already accepted. `findNext` steps through a cached list of matches, which are
 * plain indexes into the model, so rows and matches must be dropped together.
 */
#include "windows/ResponseView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Reads a document QJsonDocument has already accepted, keeping what QJsonObject loses: the
// members in document order (repeated names too) and numbers as they are written.
class TreeReader {
public:
    // Keeps bare pointers into `doc`, which must stay alive and unchanged while the reader works;
    // `buildTree` passes the member `m_body`.
    explicit TreeReader(const QByteArray& doc) : m_p(doc.constData()), m_end(doc.constData() + doc.size()) {}

    // Fills `root` with the top-level members. A document that starts with neither `{` nor `[`
    // adds no rows.
    void read(QStandardItem* root) {
        skipBlanks();
        if (m_p < m_end && (*m_p == '{' || *m_p == '[')) children(root, *m_p);
    }

private:
    void skipBlanks() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
    }

    // Reads from the opening quote to just past the closing one. Plain bytes gather in `utf8` and
    // are decoded as a run, since a character such as `á` takes two bytes and would break if
    // decoded one byte at a time.
    QString string() {
        ++m_p; // the opening quote
        QByteArray utf8;
        QString out;
        const auto flush = [&] {
            out += QString::fromUtf8(utf8);
            utf8.clear();
        };
        while (m_p < m_end && *m_p != '"') {
            if (*m_p != '\\') {
                utf8 += *m_p++;
                continue;
            }
            ++m_p;
            const char e = m_p < m_end ? *m_p++ : '\0';
            switch (e) {
            case 'b':
                utf8 += '\b';
                break;
            case 'f':
                utf8 += '\f';
                break;
            case 'n':
                utf8 += '\n';
                break;
            case 'r':
                utf8 += '\r';
                break;
            case 't':
                utf8 += '\t';
                break;
            case 'u': {
                flush();
                const char16_t unit =
                    char16_t(QByteArray(m_p, std::min<qsizetype>(4, m_end - m_p)).toUShort(nullptr, 16));
                m_p += 4;
                // One escape is one UTF-16 unit. A character outside the basic plane is written as
                // two escapes, and its two halves join simply by being appended one after the
                // other.
                out += QChar(unit);
                break;
            }
            default:
                utf8 += e;
                break; // '"', '\\', '/'
            }
        }
        ++m_p; // the closing quote
        flush();
        return out;
    }

    // A value: its text, with its members or elements added under `item`.
    QString value(QStandardItem* item) {
        skipBlanks();
        if (m_p >= m_end) return QString();
        if (*m_p == '"') return string();
        if (*m_p == '{' || *m_p == '[') {
            const char open = *m_p;
            const int n = children(item, open);
            return (open == '{' ? QStringLiteral("{%1}") : QStringLiteral("[%1]")).arg(n);
        }
        const char* start = m_p;
        while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' && *m_p != '\t' &&
               *m_p != '\r' && *m_p != '\n')
            ++m_p;
        return QString::fromLatin1(start, m_p - start); // a number, true, false or null as written
    }

    // Adds one row per member or element and returns how many there were, repeated names included:
    // `{"a":1,"a":2}` gives 2. It starts on the opening bracket, ends just past the closing one,
    // and calls itself through `value` for nested containers.
    int children(QStandardItem* parent, char open) {
        ++m_p;
        int n = 0;
        for (;;) {
            skipBlanks();
            if (m_p >= m_end) return n;
            // Either bracket may end the list, as the parser has already made sure that they pair
            // up.
            if (*m_p == '}' || *m_p == ']') {
                ++m_p;
                return n;
            }
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            QString name;
            if (open == '{') {
                name = string();
                skipBlanks();
                ++m_p; // ':'
            } else {
                // Elements are named by position from 0, so the third is called `[2]`; in the
                // value column the same text means a container of two elements.
                name = QStringLiteral("[%1]").arg(n);
            }
            auto* key = new QStandardItem(name);
            auto* shown = new QStandardItem();
            key->setEditable(false);
            shown->setEditable(false);
            // `value` hangs nested rows under `key` before `key` joins its parent, so each subtree
            // is complete when it is attached.
            shown->setText(value(key));
            // The parent takes ownership of both items.
            parent->appendRow({key, shown});
            ++n;
        }
    }

    const char* m_p;
    const char* m_end;
};

} // namespace

ResponseView::ResponseView(QPlainTextEdit* raw, QWidget* parent) : QWidget(parent), m_raw(raw) {
    setObjectName(QStringLiteral("ResponseView"));
    BttnVerArbol = new QToolButton(this);
    BttnVerArbol->setObjectName(QStringLiteral("BttnVerArbol"));
    BttnVerArbol->setText(QStringLiteral("Ver como árbol"));
    BttnVerArbol->setCheckable(true);
    BttnVerArbol->setEnabled(false);
    EdtBuscar = new QLineEdit(this);
    EdtBuscar->setObjectName(QStringLiteral("EdtBuscar"));
    EdtBuscar->setPlaceholderText(QStringLiteral("Buscar en el árbol"));
    EdtBuscar->setClearButtonEnabled(true);
    EdtBuscar->setEnabled(false);
    SpdBttnCopiarCurl = new QPushButton(QStringLiteral("Copiar como curl"), this);
    SpdBttnCopiarCurl->setObjectName(QStringLiteral("SpdBttnCopiarCurl"));
    SpdBttnCopiarCurl->setToolTip(
        QStringLiteral("Copia la llamada como una orden curl; el token y las contraseñas "
                       "van como variables del shell"));
    SpdBttnCopiarCurl->setEnabled(false);
    LblAviso = new QLabel(this);
    LblAviso->setObjectName(QStringLiteral("LblAviso"));
    LblAviso->setTextFormat(Qt::PlainText);

    m_model = new QStandardItemModel(this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Nombre"), QStringLiteral("Valor")});
    TreeRespuesta = new QTreeView(this);
    TreeRespuesta->setObjectName(QStringLiteral("TreeRespuesta"));
    TreeRespuesta->setModel(m_model);
    TreeRespuesta->setUniformRowHeights(true); // large documents scroll smoothly
    TreeRespuesta->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    TreeRespuesta->setColumnWidth(0, 220);

    m_stack = new QStackedWidget(this);
    // The order fixes the page numbers that `showTree` uses: 0 for the text, 1 for the tree.
    // Adding `m_raw` also makes the stack its parent.
    m_stack->addWidget(m_raw);
    m_stack->addWidget(TreeRespuesta);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    MemoEncabezados = new QPlainTextEdit(this);
    MemoEncabezados->setObjectName(QStringLiteral("MemoEncabezados"));
    MemoEvidencia = new QPlainTextEdit(this);
    MemoEvidencia->setObjectName(QStringLiteral("MemoEvidencia"));
    for (QPlainTextEdit* e : {MemoEncabezados, MemoEvidencia}) {
        e->setReadOnly(true);
        e->setFont(fixed);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    MemoEncabezados->setPlaceholderText(QStringLiteral("Encabezados de la respuesta"));
    MemoEvidencia->setPlaceholderText(QStringLiteral("Evidencia de la llamada"));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(BttnVerArbol);
    bar->addWidget(EdtBuscar, 1);
    bar->addWidget(LblAviso, 1);
    bar->addWidget(SpdBttnCopiarCurl);
    TabsDetalle = new QTabWidget(this);
    TabsDetalle->setObjectName(QStringLiteral("TabsDetalle"));
    TabsDetalle->addTab(MemoEncabezados, QStringLiteral("Encabezados"));
    TabsDetalle->addTab(MemoEvidencia, QStringLiteral("Evidencia"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_stack);
    split->addWidget(TabsDetalle);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(split, 1);

    connect(BttnVerArbol, &QToolButton::toggled, this, [this](bool on) { showTree(on); });
    connect(EdtBuscar, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Needed after the box is emptied, too: `findNext` drops the matches on an empty text but
        // keeps `m_findText`, so typing the same word again would pass for a repeat and find
        // nothing.
        m_findText.clear(); // a new text searches from the top
        findNext(t);
    });
    // Enter in the find box finds the next item and ends there: it never reaches the window's
    // default button (in a dialog an ignored Enter clicks "Copiar como curl").
    EdtBuscar->installEventFilter(this);
    SpdBttnCopiarCurl->setAutoDefault(false);
    connect(SpdBttnCopiarCurl, &QPushButton::clicked, this, [this] {
        // With no handler set, a click does nothing and the notice keeps its text.
        if (onCopyCurl) LblAviso->setText(onCopyCurl());
    });
}

// Takes Enter from both the main keys and the keypad; other keys go on to the edit as usual.
bool ResponseView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EdtBuscar && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            findNext(EdtBuscar->text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ResponseView::clearResponse() {
    setResponse({}, {});
    // Must come after `setResponse`, which enables the button even for an empty body.
    SpdBttnCopiarCurl->setEnabled(false);
}

void ResponseView::setResponse(const QByteArray& headers, const QByteArray& body, const QString& evidence) {
    m_body = body;
    m_built = false;
    // Removes the rows but keeps the column titles, which the model's `clear()` would drop as
    // well.
    m_model->removeRows(0, m_model->rowCount());
    m_matches.clear();
    m_findText.clear();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    m_isJson = !body.isEmpty() && error.error == QJsonParseError::NoError && !doc.isNull();
    BttnVerArbol->setEnabled(m_isJson);
    // Only a body that is present and not JSON gets the explanation; an empty one just leaves the
    // toggle disabled.
    BttnVerArbol->setToolTip(m_isJson || body.isEmpty()
                                 ? QString()
                                 : QStringLiteral("La respuesta no es un documento JSON: se "
                                                  "muestra como texto"));
    showTree(false);
    // Without the carriage returns each CR LF is a single line break, and trimming drops the blank
    // end.
    MemoEncabezados->setPlainText(QString::fromLatin1(headers).remove(QLatin1Char('\r')).trimmed());
    MemoEvidencia->setPlainText(evidence);
    LblAviso->clear();
    SpdBttnCopiarCurl->setEnabled(true);
}

// `m_built` holds until the next `setResponse`, so switching between text and tree keeps the rows
// and what the user has unfolded.
void ResponseView::buildTree() {
    if (m_built) return;
    m_built = true;
    TreeReader(m_body).read(m_model->invisibleRootItem());
    // Opens the top-level items only: in `{"a":{"b":{"c":1}}}` the row `b` is visible but folded.
    TreeRespuesta->expandToDepth(0);
}

void ResponseView::showTree(bool tree) {
    const bool on = tree && m_isJson;
    if (on) buildTree();
    {
        // `setChecked` would emit `toggled` and come back into this method. Setting the state here
        // also keeps the button true to the view when code, not a click, asked for the change.
        const QSignalBlocker quiet(BttnVerArbol);
        BttnVerArbol->setChecked(on);
    }
    EdtBuscar->setEnabled(on);
    m_stack->setCurrentIndex(on ? 1 : 0);
}

bool ResponseView::findNext(const QString& text) {
    // A tree that was never built has no rows to search, so this counts as no search and not as a
    // miss.
    if (text.isEmpty() || !m_built) {
        m_matches.clear();
        LblAviso->clear();
        return false;
    }
    if (text != m_findText) {
        m_findText = text;
        m_matches.clear();
        // Names and values, in tree order.
        const Qt::MatchFlags how = Qt::MatchContains | Qt::MatchRecursive;
        QModelIndexList found = m_model->match(m_model->index(0, 0), Qt::DisplayRole, text, -1, how);
        // Hits in the value column are mapped to the name column, so both searches yield
        // comparable indexes.
        for (const QModelIndex& v : m_model->match(m_model->index(0, 1), Qt::DisplayRole, text, -1, how))
            found << v.siblingAtColumn(0);
        // Tree order: by the chain of row numbers from the top.
        const auto path = [](QModelIndex i) {
            QList<int> rows;
            for (; i.isValid(); i = i.parent())
                rows.prepend(i.row());
            return rows;
        };
        // The two searches come one after the other, so their hits must be merged. Row paths
        // compare number by number and a prefix comes first: 0 before 0,1 before 0,1,0 before 1,
        // which is the order on screen with all rows open.
        std::sort(found.begin(), found.end(),
                  [&](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
        // An item that matches in both name and value is in the list twice, side by side after the
        // sort.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        m_matches = found;
        m_match = -1;
    }
    if (m_matches.isEmpty()) {
        LblAviso->setText(QStringLiteral("Sin coincidencias"));
        return false;
    }
    // Starts from -1 for a new text, so with two matches the positions run 0, 1, 0 and the notice
    // reads 1, 2, 1.
    m_match = (m_match + 1) % int(m_matches.size());
    const QModelIndex hit = m_matches.at(m_match);
    // Opens the ancestors only; the hit's own children stay as they were.
    for (QModelIndex p = hit.parent(); p.isValid(); p = p.parent())
        TreeRespuesta->expand(p);
    TreeRespuesta->setCurrentIndex(hit);
    TreeRespuesta->scrollTo(hit);
    LblAviso->setText(QStringLiteral("%1 de %2").arg(m_match + 1).arg(m_matches.size()));
    return true;
}
