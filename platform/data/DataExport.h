#pragma once
// Export of a dataset's records to a file: tab-separated text (one line per record, no header
// line) or the dataset's XML data packet. The process windows' "Exportar Datos" menu runs it on
// their main dataset.

#include <QString>

namespace kv {

class ClientDataSet;

// Text: the data fields (calculated and lookup fields left out; audit columns ACT_USUA, ACT_HORA
// and ACT_ESTA only with `withAudit`), in field order, each as its display text; a tab, CR or LF
// inside a value becomes one blank, so every line has the same columns. Lines end in CR LF; the
// text is UTF-8. The records are read without moving the current one (a pending edit is posted
// first, as any move would). The file is replaced whole, or left as it was when writing fails;
// when reading a record fails, the lines read so far are written and the error goes on.
void exportDataSetText(ClientDataSet& dataSet, const QString& path, bool withAudit);
// XML: every field and record, in the format ClientDataSet::loadFromXml reads back.
void exportDataSetXml(ClientDataSet& dataSet, const QString& path);

} // namespace kv
