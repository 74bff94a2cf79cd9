#pragma once
// The query-by-example button: remembers its dataset's base command text, offers the
// dataset's fields to the dialog, and reopens the dataset with the base text, the company
// restriction and the criteria (with their bound values). With the personnel filters it
// joins the contracts and biodata tables.

#include "framework/qbe/TArCampos.h"
#include "framework/qbe/TKQBE.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/SpeedButton.h"

#include <QPointer>
#include <QStringList>
#include <functional>


// Where the clauses of a command text stand: whole words outside quotes, comments and
// parentheses. Positions index the text; -1 when absent.
struct TAnalisisSQL {
    qsizetype select = -1, from = -1, where = -1, cola = -1, order = -1; // cola: GROUP BY, HAVING or ORDER BY
    QString tabla;         // the first table of FROM, or its alias
    QString primeraTabla;  // the first item of FROM as written ("GN_X A")
    bool alias = false;
    bool join = false;     // FROM lists more than one table
    bool biEmple = false, nmContr = false;
    QStringList campos;    // the select list's items, last word of each (with join)
    static TAnalisisSQL de(const QString& sql);
};

class TKSDBQbe : public kv::SpeedButton {
    Q_OBJECT
    Q_PROPERTY(bool PermiteFiltro MEMBER PermiteFiltro)
    Q_PROPERTY(QString FormatoFecha MEMBER FormatoFecha)
    Q_PROPERTY(bool Refrescar MEMBER Refrescar)
    Q_PROPERTY(bool Restingir MEMBER Restingir)
    Q_PROPERTY(bool PregTodo MEMBER PregTodo)
    Q_PROPERTY(QStringList ExcluirCampos MEMBER ExcluirCampos)
    Q_PROPERTY(bool SQLUpperCase MEMBER SQLUpperCase)
public:
    explicit TKSDBQbe(QWidget* parent = nullptr);

    // ---- published
    kv::ClientDataSet* Dataset() const { return FDataset; }
    void setDataset(kv::ClientDataSet* ds) { FDataset = ds; }
    bool PermiteFiltro = false;
    QString FormatoFecha;
    bool Refrescar = false;
    bool Restingir = false;
    bool PregTodo = false;
    QStringList ExcluirCampos;
    bool SQLUpperCase = false; // keywords and columns the button writes in upper case (values untouched)
    std::function<void()> OnSetupParametros;

    // The company the host set ("" or "0": no restriction); must be an integer otherwise.
    QString FCodEmpr;

    // ---- interface
    void Inicializar(bool Auditor);
    virtual void Click();
    // A fixed text from code (" where …"/" and …", optionally " order by …"): "" reloads
    // everything, " And  1=0" opens the dataset empty.
    void Kquery(const QString& pStConsulta);
    // The criteria of a dialog run, with their bound values.
    void Kquery(const kv::qbe::Criteria& pStConsulta);
    void KqueryJoin(const kv::qbe::Criteria& pStConsulta);

    // ---- state
    QString FSQLOrig;
    QString GStTabEmpr;
    bool FExAlias = false, FExJoin = false;
    QStringList FCampos;
    bool FBoBiEmple = false, FBoNmContr = false;
    QList<TArCampos> gArCampos;
    int gSiCantCampos = 0;
    bool FAuditor = false, FInicializo = false;
    TFiltrosQBE FFiltros; // the personnel filters of the last run
    QString FMensajeError;

    // Builds the offered field list from the dataset (before the dialog opens).
    void ArmarCampos();
    // The start-with-where flag of the next run.
    bool clausulaWhere() const;
    // Runs the dialog (tests replace it): true when accepted; fills the criteria.
    std::function<bool(TKQBE&, kv::qbe::Criteria&)> correrDialogo;

private:
    void analizar();
    QString restriccion(bool calificada) const;
    void abrir(const QString& texto, const kv::Params& valores);
    QString codigoEmpresa() const; // validated; empty when none
    // With SQLUpperCase, the text upper-cased outside its quoted values.
    QString sql(const QString& s) const;
    QPointer<kv::ClientDataSet> FDataset;
    kv::Params m_valores; // the last run's bound values
};
