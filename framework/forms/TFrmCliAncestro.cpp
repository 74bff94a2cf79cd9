/*
 * Gives derived windows a common base: calls to server functions with errors turned into a code
 * and a text, start-up of the language and translation, two lists shared by the whole module, and
 * helpers for controls, tabs, options and text. InicLanguage must load the texts before Traducir
 * can apply them, and both find the shared language component through the run-time list, so that
 * list has to be created and filled first. The lists live at file level, not in a window, and
 * outlast any single one unless they are freed.
 */
#include "framework/forms/TFrmCliAncestro.h"

#include "framework/forms/FormHooks.h"
#include "framework/forms/TDlgDependInfo.h"
#include "platform/data/AppServer.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/PageControl.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <memory>

namespace {
// Null until CreateListComponents and again after FreeListComponents; languageComponent then
// returns null and translation does nothing.
std::unique_ptr<TKListComponents> g_listComponents;
// Made by the first ExportarConDetalle_Agregar and kept from then on, so a window must take out
// its own data sets before they are destroyed.
std::unique_ptr<TKDatasetToExportList> g_exportList;

// Doubles inner quotes before wrapping the text: L'a becomes 'L''a'.
QString quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// A QVariant can be valid and still hold null, so both tests are needed to tell a real value.
bool usable(const QVariant& v) {
    return v.isValid() && !v.isNull();
}
} // namespace

TFrmCliAncestro::TFrmCliAncestro(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("FrmCliAncestro"));
    resize(527, 242);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
}

TFrmCliAncestro::~TFrmCliAncestro() = default;

// ---- remote functions

int TFrmCliAncestro::ExecRemoteFunction(SDCOMConnection& DCOMConn, const QString& FunctionName,
                                        const QVariant& pDataIn, QVariant& pDataOut, QString& pStError) {
    // The outputs are emptied before pDataIn is read, so a caller must not pass the same variable
    // as input and output.
    pDataOut = QVariant();
    pStError.clear();
    return ExecRemoteFunctionTS(DCOMConn, FunctionName, pDataIn, pDataOut, pStError);
}

int TFrmCliAncestro::ExecRemoteFunctionTS(kv::AppServer& DCOMConn, const QString& FunctionName,
                                          const QVariant& pDataIn, QVariant& pDataOut, QString& pStError) {
    pStError.clear();
    pDataOut = QVariant();
    // Builds the failure text only if pStError is still blank, so a message already taken from the
    // server is not overwritten. The 1 it returns becomes the result of the whole call.
    auto failed = [&](const QString& message) {
        if (kv::trimmed(pStError).isEmpty())
            pStError = QStringLiteral("Error al llamar la función remota ") + quoted(FunctionName) +
                       QStringLiteral("\r\nError: ") + message;
        return 1;
    };
    try {
        // The function name goes first and the arguments after it: "F" with the list 1, 2 is sent
        // as "F", 1, 2. Data that is not a list is not sent, and the call then carries the name
        // alone.
        QVariantList input{FunctionName};
        if (pDataIn.typeId() == QMetaType::QVariantList || pDataIn.typeId() == QMetaType::QStringList)
            input += pDataIn.toList();
        // The second, empty element is the slot from which the server's output is read after the
        // call.
        QVariantList args{QVariant(input), QVariant()};
        const int result = DCOMConn.call(QStringLiteral("Generic"), args).toInt();
        pDataOut = QVariantList();
        // The first output element is the error text and the rest is data: "", 5, "x" leaves
        // pStError empty and pDataOut with 5, "x". With one element or none, pDataOut is an empty
        // list, not an invalid value.
        const QVariantList output = args.size() > 1 ? args.at(1).toList() : QVariantList();
        if (!output.isEmpty()) {
            pStError = output.at(0).toString();
            if (output.size() > 1) pDataOut = output.mid(1);
        }
        return result;
    } catch (const kv::Error& e) {
        return failed(e.message());
    } catch (const std::exception& e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

// ---- language

QObject* TFrmCliAncestro::languageComponent() const {
    return g_listComponents ? g_listComponents->ItemByName(QStringLiteral("KLngDefiMorvex")) : nullptr;
}

// Looks up the user's language number and the first non-blank service address, asks the language
// hook for the program's texts as JSON and hands them to the language components. The caller's
// data set is borrowed for both queries and left closed. A missing user, a language of 0 or less,
// no address or no hook ends it quietly with the components unchanged.
void TFrmCliAncestro::InicLanguage(SClientDataSet* cds, const QString& gStCodiUsua, const QString& gStNombProg) {
    if (!cds) return;
    cds->close();
    cds->setSQL({QStringLiteral("SELECT COD_LANG"), QStringLiteral("FROM GN_USUAR"),
                 QStringLiteral("WHERE UPPER(COD_USUA) = :PST_COD_USUA")});
    // Compared with the upper-cased column, so the code is upper-cased too.
    cds->params().setValue(QStringLiteral("PST_COD_USUA"), kv::upperAscii(gStCodiUsua));
    cds->open();
    const qint16 language = cds->eof() ? 0 : qint16(cds->fieldByName(QStringLiteral("COD_LANG"))->asInteger());
    cds->close();

    cds->setSQL({QStringLiteral("SELECT WES_URLU"), QStringLiteral("FROM GN_WEBSE"),
                 QStringLiteral("WHERE UPPER(TIP_SERV) = :PST_TIP_SERV")});
    cds->params().setValue(QStringLiteral("PST_TIP_SERV"), QStringLiteral("EML"));
    cds->open();
    QString address;
    // Stops at the first address that is not blank; later rows are ignored.
    for (cds->first(); !cds->eof() && address.isEmpty(); cds->next())
        address = kv::trimmed(cds->fieldByName(QStringLiteral("WES_URLU"))->asString());
    cds->close();

    if (language <= 0 || address.isEmpty()) return;
    const kv::LanguageHook& hook = kv::languageHook();
    if (!hook.especificacion) return;
    try {
        QString json;
        // Any result other than 0 means no usable texts, and the components keep what they had.
        if (hook.especificacion(address, language, gStNombProg, json) != 0) return;
        QObject* shared = languageComponent();
        if (shared) shared->setProperty("JsonText", json);
        if (!shared) return;
        // A window may hold language components of its own. They are recognised by having exactly
        // the same class as the shared one and receive the same texts.
        for (QObject* c : kv::components(this))
            if (c != shared && c->metaObject() == shared->metaObject()) c->setProperty("JsonText", json);
    } catch (...) {
        // the window stays untranslated
    }
}

// Applies the shared component first and the window's own ones after it, all to the same target.
// Without a hook or a shared component it does nothing, so it can be called before the language is
// set up.
void TFrmCliAncestro::Traducir(QObject* aTarget) {
    const kv::LanguageHook& hook = kv::languageHook();
    QObject* shared = languageComponent();
    if (!hook.translate || !shared) return;
    hook.translate(shared, aTarget);
    for (QObject* c : kv::components(this))
        if (c != shared && c->metaObject() == shared->metaObject()) hook.translate(c, aTarget);
}

// ---- component lists

TKListComponents* TFrmCliAncestro::ListComponents() {
    return g_listComponents.get();
}
void TFrmCliAncestro::CreateListComponents() {
    // A second call replaces the list and drops the earlier one, so pointers got from
    // ListComponents do not survive it.
    g_listComponents = std::make_unique<TKListComponents>();
}
void TFrmCliAncestro::FreeListComponents() {
    g_listComponents.reset();
}

void TFrmCliAncestro::ExportarConDetalle_Agregar(kv::ClientDataSet* aDataSet, const QString& aTitulo,
                                                 std::function<void(QObject*)> aOnBeforeExport) {
    if (!g_exportList) g_exportList = std::make_unique<TKDatasetToExportList>();
    g_exportList->Add(aDataSet, aTitulo, std::move(aOnBeforeExport));
}

void TFrmCliAncestro::ExportarConDetalle_Eliminar(kv::ClientDataSet* aDataSet) {
    if (g_exportList) g_exportList->Remove(aDataSet);
}

TKDatasetToExportList* TFrmCliAncestro::ExportList() {
    // The list stays owned here; callers must not delete it.
    return g_exportList.get();
}

// ---- utilities

int TFrmCliAncestro::InputOptionSelect(const QString& aCaption, const QStringList& aOptions, int aDefault,
                                       const QString& aGroupCaption) {
    // The dialog lives on the stack and is the parent of all the controls made below, which are
    // freed with it on return.
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("dlgInputSelect"));
    dlg.setWindowTitle(kv::trimmed(aCaption));
    const QFontMetrics fm(dlg.font());
    const int captionWidth = fm.horizontalAdvance(dlg.windowTitle());

    auto* group = new QGroupBox(&dlg);
    group->setObjectName(QStringLiteral("rdgTipSele"));
    group->setTitle(kv::trimmed(aGroupCaption).isEmpty() ? QStringLiteral("Seleccione una opción")
                                                          : kv::trimmed(aGroupCaption));
    // Starts 185 wide and only grows: to the group title plus 32, to the caption, and to the
    // longest option plus 32. Height is set by the options.
    QRect g(8, 8, 185, 24);
    if (g.width() < fm.horizontalAdvance(group->title()) + 32) g.setWidth(fm.horizontalAdvance(group->title()) + 32);
    if (g.width() < captionWidth) g.setWidth(captionWidth);
    auto* buttons = new QButtonGroup(group);
    for (int i = 0; i < aOptions.size(); ++i) {
        auto* radio = new QRadioButton(kv::trimmed(aOptions.at(i)), group);
        // The button's id is the option's index, which is what checkedId returns at the end.
        buttons->addButton(radio, i);
        // Tops are 16, 44, 72 and so on. For three options the group height ends at 28 * 2 + 28 +
        // 16 = 100. The width is 0 for now because the widest option is not yet known.
        radio->setGeometry(8, 16 + 28 * i, 0, 24);
        g.setHeight(28 * i + 28 + 16);
        if (g.width() < fm.horizontalAdvance(radio->text()) + 32) g.setWidth(fm.horizontalAdvance(radio->text()) + 32);
    }
    for (QAbstractButton* b : buttons->buttons()) b->resize(g.width() - 16, 24);
    // A default out of range, such as -1, checks nothing. Accepting then gives -1, the same as
    // cancelling.
    if (aDefault >= 0 && aDefault <= int(aOptions.size()) - 1) buttons->button(aDefault)->setChecked(true);
    group->setGeometry(g);

    auto* ok = new QPushButton(QStringLiteral("Aceptar"), &dlg);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    // QRect::right() is the last pixel inside, so 1 is added to reach the edge: a group at 8 with
    // width 185 has right 192 and the button starts at 201.
    ok->setGeometry(g.right() + 1 + 8, 8, 75, 25);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), &dlg);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setGeometry(ok->x(), ok->geometry().bottom() + 1 + 8, 75, 25);
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);

    // With three options the group's bottom is 107, so the height is 116. A group 185 wide needs
    // 185 + 75 + 24 + 8 = 292, above the minimum of 287.
    int h = std::max(102, g.bottom() + 1 + 8);
    int w = std::max(287, std::max(captionWidth + 64, g.width() + 75 + 24 + 8));
    dlg.resize(w, h);
    dlg.setMinimumSize(287, 102);
    if (kv::Dialogs::current().exec(dlg) != QDialog::Accepted) return -1;
    return buttons->checkedId();
}

// Works in the coordinates of aParent, so aControl should be its direct child. Halves are whole
// numbers: 527 and 100 give 263 - 50 = 213. A control larger than its parent gets a negative
// position.
void TFrmCliAncestro::CenterControl(QWidget* aControl, QWidget* aParent, bool doVertical) {
    if (!aControl || !aParent) return;
    int top = aControl->y();
    if (doVertical) top = aParent->height() / 2 - aControl->height() / 2;
    const int left = aParent->width() / 2 - aControl->width() / 2;
    aControl->move(left, top);
}

// Goes down to the children first and then sets the control itself, so each one gets its own state
// and colour and does not merely inherit the parent's. Controls that publish no "Color" change
// only their enabled state.
void TFrmCliAncestro::PropagateEnable(QWidget* c, bool Value, const QColor& on, const QColor& off) {
    if (!c) return;
    for (QWidget* child : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        PropagateEnable(child, Value, on, off);
    c->setEnabled(Value);
    const QColor colour = Value ? on : off;
    if (colour.isValid() && kv::publishes(c, "Color")) kv::setProperty(c, "Color", colour);
}

void TFrmCliAncestro::PropagateEnable(const QList<QWidget*>& controls, bool Value, const QColor& on,
                                      const QColor& off) {
    for (QWidget* c : controls) PropagateEnable(c, Value, on, off);
}

// The order matters: tabs are hidden first, then the page is chosen, and the active page's tab is
// set last. With both flags true only the active tab remains visible. An index out of range keeps
// the current page.
void TFrmCliAncestro::SetPageControlTab(kv::PageControl* pc, int aPageIndex, bool ActivePageTabVisible,
                                        bool HideTabs) {
    if (!pc) return;
    // Qt paints every widget double-buffered: nothing to turn on for flicker-free tabs.
    if (HideTabs)
        for (int i = 0; i < pc->pageCount(); ++i)
            if (pc->page(i) && pc->page(i)->tabVisible()) pc->page(i)->setTabVisible(false);
    if (aPageIndex >= 0 && aPageIndex <= pc->pageCount() - 1) pc->setActivePageIndex(aPageIndex);
    if (kv::TabSheet* active = pc->activePage()) active->setTabVisible(ActivePageTabVisible);
}

// Takes the item if it holds a value, else the default, else null. From the list 7, null with
// default 0, index 0 gives 7, while index 1 and index 9 give 0. The fallback is a null value, not
// an invalid one.
QVariant TFrmCliAncestro::ValOfVarArray(const QVariant& Value, int ValIndex, const QVariant& DefaultValue) {
    QVariant result = QVariant::fromValue(nullptr);
    if (usable(DefaultValue)) result = DefaultValue;
    if (Value.typeId() == QMetaType::QVariantList || Value.typeId() == QMetaType::QStringList) {
        const QVariantList list = Value.toList();
        if (ValIndex >= 0 && ValIndex < list.size() && usable(list.at(ValIndex))) result = list.at(ValIndex);
    }
    return result;
}

// Cuts by positions counted from 1. In "a[bc]d" with "[" and "]", start is 2 and end is 5: with
// the marks it takes 4 characters from 2, "[bc]"; without them, 2 from 3, "bc". Both marks are
// searched from the beginning of S, so an end mark standing before the start mark does not pair
// with it.
QString TFrmCliAncestro::CopyFromTo(const QString& S, const QString& A0, const QString& B0, bool IncludeAB) const {
    QString A = A0, B = B0;
    qsizetype start = 0, end = 0;
    // "BOF" and "EOF" stand for the two ends of the text. Their marks are emptied so that they add
    // no length to the sums below.
    if (A == QLatin1String("BOF")) {
        start = 1;
        A.clear();
    } else {
        start = S.indexOf(A) + 1; // 0 when absent
    }
    if (B == QLatin1String("EOF")) {
        end = S.size() + 1;
        B.clear();
    } else {
        end = S.indexOf(B) + 1;
    }
    qsizetype from = 0, count = 0;
    if (IncludeAB) {
        from = start;
        count = end + B.size() - start;
    } else {
        from = start + A.size();
        count = end - A.size() - start;
    }
    if (from < 1) from = 1;
    if (count <= 0 || from > S.size()) return {};
    return S.mid(from - 1, count);
}

void TFrmCliAncestro::MostrarDependencias() {
    TDlgDependInfo dlg(this);
    kv::Dialogs::current().exec(dlg);
}
