/*
 * Lets the user pick a date from a button and stores it as text. Click takes its starting text
 * from the bound field, or from Fecha without a data source, lets TMorvexDate replace it, then
 * updates Fecha and, where editing is allowed, the field.
 */
#include "framework/controls/TKsFecha.h"

#include "framework/controls/TMorvexDate.h"
#include "platform/data/ClientDataSet.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"
#include "platform/ui/Resources.h"

TKsFecha::TKsFecha(QWidget* parent) : SpeedButton(parent) {
    setFixedSize(28, 28);
    setFlat(true);
    const QPixmap glyph = kv::bitmap(QStringLiteral("Fecha"));
    if (!glyph.isNull()) setGlyph(glyph, 2);
    connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void TKsFecha::Click() {
    kv::FormatSettings& fs = kv::FormatSettings::process();
    // The default is stored process-wide, so it outlasts this click.
    if (kv::trimmed(fs.shortDateFormat).isEmpty()) fs.shortDateFormat = QStringLiteral("dd/MM/yyyy");
    QString texto = DataSource() ? (m_link.field() ? m_link.field()->text() : QString()) : Fecha.left(255);
    if (texto.isEmpty() || texto == QLatin1String("Unknown")) texto = kv::formatDate(QDate::currentDate());
    {
        QWidget* owner = qobject_cast<QWidget*>(kv::componentOwner(this));
        TMorvexDate dlg(owner ? owner : window());
        dlg.GetDate(texto);
    }
    Fecha = texto;
    if (DataSource() && texto != QLatin1String("Unknown") && m_link.field()) {
        kv::ClientDataSet* ds = m_link.dataSet();
        const bool escribir = DataSource()->autoEdit() || (ds && ds->state() == kv::DataSetState::Insert);
        if (escribir && ds) {
            // The dataset must be in Edit or Insert before the field is set.
            if (ds->state() != kv::DataSetState::Edit && ds->state() != kv::DataSetState::Insert) ds->edit();
            m_link.field()->setText(texto);
        }
    }
    // Also runs after a cancel, when Fecha holds "Unknown".
    if (OnClick) OnClick();
}
