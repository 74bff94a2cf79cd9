/*
 * Drives a button that opens the notes window and shows by its glyph whether notes exist. Mouse,
 * space bar and Click() all lead to openNotes, which builds a window for that one operation, runs
 * it and then asks it whether notes remain. Apart from that, binding a dataset chains the button
 * into its scroll and post events, where hook refreshes the glyph with a query and no window.
 * User, form, field and connection have to be set before either path runs.
 */
#include "framework/notes/TKNotas.h"

#include "framework/notes/TFrmNotas.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Resources.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <memory>

TFrmNotas* FrmNotas = nullptr;

// The handler the button installs on its dataset; recognisable, so that the button can tell
// whether the dataset still carries it.
struct TKNotas::Hook {
    // The dataset may hold a copy of this handler longer than the button lives; the guarded
    // pointer then turns the call into a no-op.
    QPointer<TKNotas> button;
    bool post = false;
    void operator()(kv::ClientDataSet& ds) const {
        if (button) button->hook(ds, post);
    }
};

namespace {

// Holds the operation's window in FrmNotas and frees it on the way out.
struct WindowScope {
    std::unique_ptr<TFrmNotas> window;
    explicit WindowScope(TFrmNotas* w) : window(w) { FrmNotas = w; }
    ~WindowScope() {
        // Runs before the window member is destroyed, so the global does not point at a dying
        // window. The test leaves it alone if another operation has put its own window there
        // meanwhile.
        if (FrmNotas == window.get()) FrmNotas = nullptr;
    }
};

} // namespace

std::function<TFrmNotas*(QWidget*)>& TKNotas::windowFactory() {
    static std::function<TFrmNotas*(QWidget*)> f;
    return f;
}

TKNotas::TKNotas(QWidget* parent) : kv::SpeedButton(parent) {
    setGlyph(kv::bitmap(QStringLiteral("NOTAS")), 2); // normal and disabled, side by side
    setFixedSize(28, 28);
    setFlat(true);
}

TKNotas::~TKNotas() {
    restoreHandlers();
}

// Puts a remembered handler back only where the dataset still carries this button's hook. If other
// code has since installed its own handler, overwriting it would silently drop that one.
void TKNotas::restoreHandlers() {
    if (!FDataSet) return;
    if (const Hook* h = FDataSet->afterScroll.target<Hook>(); h && h->button == this)
        FDataSet->afterScroll = FDataSetAfterScroll;
    if (const Hook* h = FDataSet->afterPost.target<Hook>(); h && h->button == this) FDataSet->afterPost = FDataSetAfterPost;
    FDataSetAfterScroll = nullptr;
    FDataSetAfterPost = nullptr;
}

void TKNotas::SetServidor(SDCOMConnection* c) {
    if (FServidor != c) FServidor = c;
}

void TKNotas::SetDataSet(kv::ClientDataSet* ds) {
    if (ds == FDataSet) return;
    // Has to come before FDataSet changes, since it works on the dataset still bound.
    restoreHandlers();
    FDataSet = ds;
    if (!ds) return;
    FDataSetAfterScroll = ds->afterScroll;
    ds->afterScroll = Hook{this, false};
    FDataSetAfterPost = ds->afterPost;
    ds->afterPost = Hook{this, true};
}

TFrmNotas* TKNotas::newWindow() {
    QWidget* owner = qobject_cast<QWidget*>(parent());
    return windowFactory() ? windowFactory()(owner) : new TFrmNotas(nullptr);
}

void TKNotas::setExists(bool exists) {
    setGlyph(kv::bitmap(exists ? QStringLiteral("NOTASB") : QStringLiteral("NOTAS")), numGlyphs());
}

bool TKNotas::ExistenNotas() {
    WindowScope w(newWindow());
    return w.window->PExistenNotas(parent(), FServidor, FUsuario, FForma, QString(), QString(), QString());
}

// openNotes and hook both use this text as the field content to look notes up by, so changing a
// format here changes the key for records with such a field.
void TKNotas::CampoComoTexto(QString& Texto) {
    Texto.clear();
    if (!FDataSet) return;
    kv::Field* f = FDataSet->fieldByName(FCampo);
    switch (f->dataType()) {
    case kv::FieldType::String:
    case kv::FieldType::FixedString:
    case kv::FieldType::WideString: Texto = f->asString(); break;
    case kv::FieldType::SmallInt:
    case kv::FieldType::Integer: Texto = QString::number(f->asInteger()); break;
    case kv::FieldType::Float: Texto = kv::formatFloat(f->asFloat()); break;
    case kv::FieldType::DateTime: Texto = kv::formatDateTime(f->asDateTime()); break;
    default: break;
    }
}

void TKNotas::Click() {
    QToolButton::click(); // the inherited click: the host's own handlers run first
    openNotes();
}

void TKNotas::mouseReleaseEvent(QMouseEvent* e) {
    // Worked out before the inherited handler, which releases the button and makes isDown() false.
    // Exceptions are handled below because they must not escape into Qt's event loop.
    const bool clicked = e->button() == Qt::LeftButton && isDown() && hitButton(e->position().toPoint());
    kv::SpeedButton::mouseReleaseEvent(e);
    if (!clicked) return;
    try {
        openNotes();
    } catch (...) {
        kv::application().handleCurrentException();
    }
}

void TKNotas::keyReleaseEvent(QKeyEvent* e) {
    // A held space bar also sends auto-repeat releases; those must not open the window.
    const bool clicked = e->key() == Qt::Key_Space && !e->isAutoRepeat() && isDown();
    kv::SpeedButton::keyReleaseEvent(e);
    if (!clicked) return;
    try {
        openNotes();
    } catch (...) {
        kv::application().handleCurrentException();
    }
}

// Picks the scope of the notes: the whole form without a field, the field with empty content when
// its value is null, else the record's key. Existence is asked after the window closes, so notes
// just added or deleted show in the glyph.
void TKNotas::openNotes() {
    WindowScope w(newWindow());
    TFrmNotas& frm = *w.window;
    bool exists = false;
    if (FCampo.isEmpty()) {
        frm.PGenerarNotas(parent(), FServidor, FUsuario, FForma, FTituloForma, QString(), QString(), QString());
        exists = frm.PExistenNotas(parent(), FServidor, FUsuario, FForma, QString(), QString(), QString());
    } else {
        if (!FDataSet) throw kv::Error(QStringLiteral("La propiedad DataSet no ha sido asiganda."));
        kv::Field* f = FDataSet->fieldByName(FCampo);
        const QString title = f->displayLabel();
        if (f->isNull()) {
            frm.PGenerarNotas(parent(), FServidor, FUsuario, FForma, FTituloForma, FCampo, title, QString());
            exists = frm.PExistenNotas(parent(), FServidor, FUsuario, FForma, FCampo, QString(), QString());
        } else {
            QString key;
            CampoComoTexto(key);
            frm.PGenerarNotas(parent(), FServidor, FUsuario, FForma, FTituloForma, FCampo, title, key);
            exists = frm.PExistenNotas(parent(), FServidor, FUsuario, FForma, FCampo, key, key);
        }
    }
    setExists(exists);
}

void TKNotas::hook(kv::ClientDataSet& ds, bool post) {
    const kv::ClientDataSet::Event& previous = post ? FDataSetAfterPost : FDataSetAfterScroll;
    // The host's handler comes before the early returns, so it runs even when the glyph is not
    // refreshed.
    if (previous) previous(ds);
    if (FCampo.isEmpty()) return; // notes about the whole form do not follow the record
    if (ds.fieldByName(FCampo)->isNull()) return;
    QString key;
    CampoComoTexto(key);
    // Every scroll asks: one query that stops at the first note, on a dataset the button keeps,
    // never a notes window built to count them.
    if (!FExiste) {
        FExiste = std::make_unique<SClientDataSet>();
        FExiste->setProviderName(QStringLiteral("DtsPExiste"));
    }
    // Set on each call because the button's connection may have changed since the query was made.
    FExiste->setRemoteServer(FServidor);
    setExists(TFrmNotas::HayNotas(*FExiste, FUsuario, FForma, FCampo, key));
}

void TKNotas::NotasAfterScroll(kv::ClientDataSet& DataSet) {
    hook(DataSet, false);
}

void TKNotas::NotasAfterPost(kv::ClientDataSet& DataSet) {
    hook(DataSet, true);
}
