/*
 * Shows the rows of a query, finds one as the user types, and on accept hands fields of the
 * current row to another dataset. Each showing starts the query, fills the field list and builds
 * `m_textos`, the texts the incremental search scans. Aceptar and a double click both go through
 * `BitBtnAceptarClick`, which checks `FVariables` and `FDestino` line by line before it writes to
 * `FDataSet`. These members and the shared settings in `gCaptura()` must be set before `Ejecutar`;
 * after an accept `FValores` holds the values as text.
 */
#include "windows/TCaptura.h"

#include "windows/ModuleForms.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SuiteColors.h"

#include <QDate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace kv;

// The module makes its single "Captura" at start and frees it at unload.
const bool kCapturaRegistrada = [] {
    // Runs while the module's globals are initialized and fills only an empty slot, so a factory
    // set earlier stays. The owner is ignored: a widget can't have a parent that is not a widget,
    // so the dialog has none and must be deleted explicitly.
    if (!kv::capturaFactory()) kv::capturaFactory() = [](QObject*) -> QObject* { return new TCaptura(nullptr); };
    return true;
}();

// One set of settings for the whole process, built on first use. Titles, permissions and the last
// search text therefore carry over from one showing to the next unless someone changes them.
TCapturaAjustes& gCaptura() {
    static TCapturaAjustes a;
    return a;
}

namespace {
// Follows the query's rows for the accept button.
class EnlaceDatos : public DataLink {
public:
    explicit EnlaceDatos(TCaptura* c) : m_c(c) {}
protected:
    // Both events end in the same check, which reads the dataset afresh and so needs no details of
    // the change.
    void activeChanged() override { m_c->Datos1DataChange(); }
    void dataSetChanged() override { m_c->Datos1DataChange(); }
private:
    TCaptura* m_c;
};

// Raises a field's tag by 1000 while a captured value is written, and restores it.
class TagCapturado {
public:
    // A field with tag 5 shows 1005 to whatever runs during the write, which can thus tell a
    // captured value from a typed one.
    explicit TagCapturado(Field* f) : m_f(f) { m_f->setTag(m_f->tag() + 1000); }
    // Runs on an exception too. It subtracts instead of restoring a saved tag, so a change made
    // meanwhile survives: 1005 moved to 1007 ends as 7.
    ~TagCapturado() { m_f->setTag(m_f->tag() - 1000); }
private:
    Field* m_f;
};
} // namespace

// These flags leave a title bar without a close button, so the user leaves through the dialog's
// own buttons or Escape.
TCaptura::TCaptura(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Captura"));
    setWindowTitle(QStringLiteral(";"));
    resize(721, 409);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(6, 6, 6, 6);
    // Each label above its field, so that the fields' own widths fit in the dialog's 721.
    auto* busqueda = new QGridLayout;
    busqueda->setHorizontalSpacing(4);
    busqueda->setVerticalSpacing(1);
    int column = 0;
    // Puts a label in row 0 and its field under it in row 1, then moves one column on; the order
    // of the calls is the order on screen.
    auto campo = [&](const char* name, const char* text, QWidget* field) {
        auto* l = kv::create<QLabel>(this, QString::fromLatin1(name), this);
        l->setText(QString::fromUtf8(text));
        busqueda->addWidget(l, 0, column);
        busqueda->addWidget(field, 1, column++);
    };
    CmbCampos = kv::create<TKsCmbCodigo>(this, QStringLiteral("CmbCampos"), this);
    CmbCampos->setFixedWidth(190);
    CmbCampos->setMaxVisibleItems(15);
    campo("Label3", "Campo", CmbCampos);
    edtBusqueda = kv::create<QLineEdit>(this, QStringLiteral("edtBusqueda"), this);
    edtBusqueda->setFixedWidth(356);
    campo("Label4", "Busqueda Incremental", edtBusqueda);
    edtValor = kv::create<QLineEdit>(this, QStringLiteral("edtValor"), this);
    edtValor->setFixedWidth(121);
    campo("Label5", "Busqueda por Valor", edtValor);
    auto* sp = kv::create<SpeedButton>(this, QStringLiteral("SpeedButton1"), this);
    // The widths add up to 190 + 356 + 121 + 28 = 695; with three gaps of 4 and two margins of 6
    // that is 719 of the 721 available. A wider field needs a wider dialog.
    sp->setFixedSize(28, 28);
    sp->setFlat(true);
    // `column` is 3 after the three fields, so the button takes the fourth place, level with the
    // edits.
    busqueda->addWidget(sp, 1, column);
    top->addLayout(busqueda);

    CdsTmp = kv::create<SClientDataSet>(this, QStringLiteral("CdsTmp"));
    CdsTmp->setProviderName(QStringLiteral("DtsPTemporal"));
    Datos1 = kv::create<DataSource>(this, QStringLiteral("Datos1"));
    Datos1->setDataSet(CdsTmp);
    DBGrid1 = kv::create<TMorvexDBgrid>(this, QStringLiteral("DBGrid1"), this);
    DBGrid1->setDataSource(Datos1);
    DBGrid1->ColorFilaA = cl::White();
    DBGrid1->ColorFilaB = cl::InfoBk();
    DBGrid1->ColorFoco = cl::Highlight();
    top->addWidget(DBGrid1, 1);
    KNavegador1 = kv::create<TKNavegador>(this, QStringLiteral("KNavegador1"), this);
    KNavegador1->setDataSource(Datos1);
    KNavegador1->setVisibleButtons(DBNavigator::moveButtons);
    KNavegador1->setFlat(true);
    KNavegador1->setMinimumSize(4 * 24, 18);

    auto* pie = new QHBoxLayout;
    pie->addWidget(KNavegador1);
    pie->addStretch(1);
    BitBtnAceptar = kv::create<QPushButton>(this, QStringLiteral("BitBtnAceptar"), this);
    BitBtnAceptar->setText(QStringLiteral("Aceptar"));
    BitBtnAceptar->setDefault(true);
    auto* cancelar = kv::create<QPushButton>(this, QStringLiteral("BitBtn2"), this);
    cancelar->setText(QStringLiteral("Cancelar"));
    KSDBQbe1 = kv::create<TKSDBQbe>(this, QStringLiteral("KSDBQbe1"), this);
    KSDBQbe1->setText(QStringLiteral("Query     "));
    KSDBQbe1->setToolTip(QStringLiteral("Query By Example"));
    KSDBQbe1->PermiteFiltro = false;
    KSDBQbe1->Refrescar = true;
    KSDBQbe1->SQLUpperCase = true;
    KSDBQbe1->setDataset(CdsTmp);
    auto* ayuda = kv::create<QPushButton>(this, QStringLiteral("BitBtn3"), this);
    ayuda->setText(QStringLiteral("Ayuda"));
    for (QWidget* w : {static_cast<QWidget*>(BitBtnAceptar), static_cast<QWidget*>(cancelar), static_cast<QWidget*>(KSDBQbe1),
                       static_cast<QWidget*>(ayuda)})
        pie->addWidget(w);
    auto* sistemas = new QHBoxLayout;
    auto* img = kv::create<QLabel>(this, QStringLiteral("ImgMorveX"), this);
    img->setToolTip(QStringLiteral("Acerca de MorveX"));
    LblVersion = kv::create<QLabel>(this, QStringLiteral("LblVersion"), this);
    auto* l1 = kv::create<QLabel>(this, QStringLiteral("Label1"), this);
    l1->setText(QStringLiteral("KVelorim"));
    auto* l2 = kv::create<QLabel>(this, QStringLiteral("LblNmVersion"), this);
    l2->setText(QStringLiteral("Recursos Humanos y Nómina"));
    for (QWidget* w : {static_cast<QWidget*>(img), static_cast<QWidget*>(LblVersion), static_cast<QWidget*>(l1),
                       static_cast<QWidget*>(l2)})
        sistemas->addWidget(w);
    top->addLayout(pie);
    sistemas->addStretch(1);
    top->addLayout(sistemas);

    auto* enlace = new EnlaceDatos(this);
    enlace->setDataSource(Datos1);
    // The link is held by a local pointer only; this connection is what deletes it.
    connect(this, &QObject::destroyed, [enlace] { delete enlace; });

    CdsTmp->afterOpen = [this](ClientDataSet&) { CdsTmpAfterOpen(); };
    // `activated` comes only from a choice by the user, so filling the combo in `FormShow` does
    // not run this.
    connect(CmbCampos, &QComboBox::activated, this, [this](int) { CmbCamposClick(); });
    connect(edtBusqueda, &QLineEdit::textChanged, this, &TCaptura::edtBusquedaChange);
    edtBusqueda->installEventFilter(this);
    connect(sp, &QToolButton::clicked, this, &TCaptura::SpeedButton1Click);
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, [this] { DBGrid1DblClick(); });
    connect(BitBtnAceptar, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot and cross Qt's event loop. It is reported here and
        // the dialog stays open.
        try {
            if (BitBtnAceptarClick()) accept();
        } catch (...) {
            Application::instance().handleCurrentException();
        }
    });
    connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
    Datos1DataChange();
}

// The child objects are deleted after this body, when the `TCaptura` part is already gone, so the
// dataset must no longer hold a handler that calls into it.
TCaptura::~TCaptura() { CdsTmp->afterOpen = nullptr; }

bool TCaptura::Ejecutar() { return Dialogs::current().exec(*this) == QDialog::Accepted; }

// The same dialog object can be shown many times, so the preparation hangs on the show event and
// not on the constructor.
void TCaptura::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

// The order matters: the query comes first because the field names are read from it, then the
// combo, and the index last because it needs the chosen field.
void TCaptura::FormShow() {
    KSDBQbe1->setFlat(false);
    const QDate hoy = QDate::currentDate();
    // The number follows today's date and not a build: in 2031 the label reads `Versión 31.0
    // 2031`.
    LblVersion->setText(QStringLiteral("Versión %1.0 %2").arg(hoy.year() % 100, 2, 10, QLatin1Char('0')).arg(hoy.year()));
    try {
        // With `FBoAbrir` the query component is called directly; otherwise its button is clicked,
        // as the user would do. A failure is reported and the setup goes on with whatever fields
        // there are.
        if (FBoAbrir) {
            KSDBQbe1->Inicializar(false);
            KSDBQbe1->Kquery(QString());
        } else {
            KSDBQbe1->click();
        }
    } catch (...) {
        Application::instance().handleCurrentException();
    }
    QStringList codigos, items;
    for (int i = 0; i < CdsTmp->fieldCount(); ++i) codigos << CdsTmp->field(i)->fieldName();
    // Titles change only what the combo shows. The codes stay field names and are matched by
    // position, so title i must describe field i.
    items = gCaptura().titulos.isEmpty() ? codigos : gCaptura().titulos;
    CmbCampos->clear();
    CmbCampos->addItems(items);
    CmbCampos->setCodigos(codigos);
    CmbCampos->setCurrentIndex(codigos.isEmpty() ? -1 : 0);
    edtBusqueda->clear();
    edtValor->clear();
    indexar();
    if (layout()) layout()->activate();
}

void TCaptura::CdsTmpAfterOpen() {
    const QStringList& t = gCaptura().titulos;
    // Titles are applied all or none: three titles for four fields give the error message and
    // leave the labels alone.
    if (!t.isEmpty() && t.size() != CdsTmp->fieldCount()) {
        Dialogs::current().messageDlg(QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"), MsgIcon::Error, MsgButtons::Ok);
    } else {
        for (int i = 0; i < t.size(); ++i) CdsTmp->field(i)->setDisplayLabel(t[i]);
    }
    DBGrid1->resize(DBGrid1->width() + 1, DBGrid1->height());
    DBGrid1->resize(DBGrid1->width() - 1, DBGrid1->height());
    // The cached texts belong to the rows of the previous query, so they are read again;
    // `FormShow` does it once more after it has filled the combo.
    m_campoIndexado.clear();
    indexar();
}

void TCaptura::Datos1DataChange() { BitBtnAceptar->setEnabled(CdsTmp->active() && CdsTmp->recordCount() > 0); }

// Goes from the chosen item to its field name through the codes, as the visible text may be a
// title. No choice, or a position beyond the codes, gives an empty name.
QString TCaptura::campoElegido() const {
    const int i = CmbCampos->currentIndex();
    return i >= 0 && i < CmbCampos->Codigos().size() ? CmbCampos->Codigos().at(i) : QString();
}

// Copies the chosen field's text of each row, case-folded, so that typing scans a list in memory.
// Entry i belongs to record i + 1. With a closed query or an unknown field the list stays empty.
void TCaptura::indexar() {
    const QString nombre = campoElegido();
    m_textos.clear();
    m_campoIndexado = nombre;
    Field* f = CdsTmp->active() ? CdsTmp->findField(nombre) : nullptr;
    if (!f) return;
    const int n = CdsTmp->recordCount();
    m_textos.reserve(size_t(n));
    for (int i = 0; i < n; ++i) m_textos.push_back(f->textOf(CdsTmp->valueAt(i, f)).toCaseFolded());
}

void TCaptura::CmbCamposClick() {
    // Text typed for the previous field has no meaning for the new one. Clearing it triggers
    // `edtBusquedaChange`, which returns at once on empty text.
    edtBusqueda->clear();
    edtValor->clear();
    indexar();
    if (layout()) layout()->activate();
}

bool TCaptura::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the edit handles the key, so this saves the text without it. In an
    // integer field, typing `x` after `12` saves `12`, which `edtBusquedaChange` puts back when it
    // refuses `12x`.
    if (watched == edtBusqueda && event->type() == QEvent::KeyPress) gCaptura().ultimaBusqueda = edtBusqueda->text();
    return QDialog::eventFilter(watched, event);
}

// Moves the query to the first row whose text starts with what was typed, ignoring case. Without a
// match the current record stays.
void TCaptura::edtBusquedaChange(const QString& text) {
    if (m_restaurando || text.isEmpty() || !CdsTmp->active()) return;
    Field* f = CdsTmp->findField(campoElegido());
    if (!f) return;
    // The text must be a value of the field's type.
    bool ok = true;
    switch (f->dataType()) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: text.trimmed().toLongLong(&ok); break;
    case FieldType::Float: {
        double d = 0;
        ok = parseFloat(text, d);
        break;
    }
    case FieldType::Date:
    case FieldType::DateTime: ok = parseDateTime(text).isValid(); break;
    default: break;
    }
    if (!ok) {
        // `setText` emits `textChanged` at once and re-enters this method; the flag makes that
        // inner call return, so the restored text is neither checked nor searched.
        m_restaurando = true;
        edtBusqueda->setText(gCaptura().ultimaBusqueda);
        m_restaurando = false;
        edtValor->clear();
        return;
    }
    // The list is rebuilt only when the field or the number of rows differs. Code that changes
    // values in place must call `indexar` itself.
    if (m_campoIndexado != f->fieldName() || int(m_textos.size()) != CdsTmp->recordCount()) indexar();
    const QString clave = text.toCaseFolded();
    // The first match in row order wins: with `Luis`, `Ana`, `Anabel`, typing `an` stops at entry
    // 1, which is record 2 because records count from 1.
    for (size_t i = 0; i < m_textos.size(); ++i)
        if (m_textos[i].startsWith(clave)) {
            if (CdsTmp->recNo() != int(i) + 1) CdsTmp->setRecNo(int(i) + 1);
            return;
        }
}

void TCaptura::SpeedButton1Click() {
    // No key press goes through the filter here, so the text to fall back on is saved by hand. The
    // `setText` below then starts the search through `textChanged`; if both boxes already hold the
    // same text, nothing is emitted and the record stays.
    gCaptura().ultimaBusqueda = edtBusqueda->text();
    edtBusqueda->setText(edtValor->text());
}

// Does the same check and write as Aceptar, and closes only when that succeeds.
void TCaptura::DBGrid1DblClick() {
    if (!CdsTmp->active() || CdsTmp->isEmpty()) return;
    bool ok = false;
    try {
        ok = BitBtnAceptarClick();
    } catch (...) {
        Application::instance().handleCurrentException();
    }
    if (!ok) return;
    accept();
    // `accept()` only asks the modal loop to end and returns here, so the mark is set before
    // `Ejecutar` gives control back to its caller.
    gCaptura().seleccionDobleClic = 1;
}

// Answers whether the dialog may close: false after an error message, true otherwise. Without
// `FDataSet` it only fills `FValores`.
bool TCaptura::BitBtnAceptarClick() {
    auto error = [](const QString& m) {
        Dialogs::current().messageDlg(m, MsgIcon::Error, MsgButtons::Ok);
        return false;
    };
    FValores.clear(); // one accept, one set of values
    if (FVariables.isEmpty()) return error(QStringLiteral("[Error en VARIABLES][No hay variables definidas ]"));
    // Everything is checked first; the target is written only when all of it fits.
    QList<Field*> origen, destino;
    for (int i = 0; i < FVariables.size(); ++i) {
        const QString v = upperAscii(kv::trimmed(FVariables[i]));
        if (v.isEmpty()) return error(QStringLiteral("[Error en VARIABLES][Linea (%1) vacia ]").arg(i + 1));
        // Names are compared trimmed and in ASCII capitals, and the cleaned form is kept in the
        // list: ` codigo ` becomes `CODIGO`.
        FVariables[i] = v;
        Field* f = nullptr;
        for (int k = 0; k < CdsTmp->fieldCount() && !f; ++k)
            if (upperAscii(kv::trimmed(CdsTmp->field(k)->fieldName())) == v) f = CdsTmp->field(k);
        // Without a target an unknown variable is no error. Its place holds null and later gives
        // an empty string, so `FValores` still lines up with `FVariables`.
        if (!f && FDataSet) return error(QStringLiteral("[Error en VARIABLES][no existe variable <%1> en Query ]").arg(v));
        origen << f;
        if (FDataSet) {
            // Line i of `FDestino` receives line i of `FVariables`. A list that is too short
            // counts as blank lines: three variables with two destinations stop at `Linea (3)
            // vacia`.
            const QString d = i < FDestino.size() ? upperAscii(kv::trimmed(FDestino[i])) : QString();
            if (d.isEmpty()) return error(QStringLiteral("[Error en DESTINO][Linea (%1) vacia ]").arg(i + 1));
            if (i < FDestino.size()) FDestino[i] = d;
            Field* t = FDataSet->findField(d);
            if (!t) return error(QStringLiteral("[Error en DESTINO][no existe campo <%1> en destino ]").arg(d));
            destino << t;
        }
    }
    TCapturaLookUp* lookUp = gCaptura().lookUp;
    Field* campoLookUp = nullptr;
    // A blank `LookUpField` is allowed and later gives the look-up an empty value; a name that is
    // not in the query stops the accept before any write.
    if (FDataSet && lookUp && !kv::trimmed(lookUp->LookUpField()).isEmpty()) {
        campoLookUp = CdsTmp->findField(kv::trimmed(lookUp->LookUpField()));
        if (!campoLookUp)
            return error(QStringLiteral(" Error de parametrización de componente [%1] campo LookUpField [%2] no encontrado en "
                                        "query de consulta ")
                             .arg(lookUp->name(), lookUp->LookUpField()));
    }
    // Filled before the target's state is looked at, so the values are there even when the target
    // can't be written.
    for (Field* f : origen) FValores << (f ? f->asString() : QString());
    if (!FDataSet) return true;
    ClientDataSet& t = *FDataSet;
    auto editando = [&] { return t.state() == DataSetState::Edit || t.state() == DataSetState::Insert; };
    // An empty target gets a new row and any other has its current row edited, each only with its
    // permission set to `S`. A target already in edit or insert is used as it is.
    if (!editando()) {
        if (t.isEmpty()) {
            if (gCaptura().permisoInsertar == QLatin1String("S")) t.append();
        } else if (gCaptura().permisoEditar == QLatin1String("S")) {
            t.edit();
        }
    }
    // Without permission to write, the dialog still closes as accepted and the target stays
    // untouched.
    if (!editando()) return true;
    // Set before the fields, so anything that reacts to their writes already finds this row's
    // value in the look-up.
    if (lookUp) lookUp->setValor(campoLookUp ? campoLookUp->text() : QString());
    for (int i = 0; i < destino.size(); ++i) {
        // Lives for one pass of the loop, so each field carries the raised tag only during its own
        // write. Nothing is posted here: the target stays in edit or insert state for the caller
        // to finish.
        const TagCapturado guarda(destino[i]);
        destino[i]->setText(origen[i] ? origen[i]->text() : QString());
    }
    return true;
}
