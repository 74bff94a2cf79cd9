#pragma once
// Plain copies of the configuration rows the invocation reads: an endpoint (GN_CIAPI) and a
// request-structure item (GN_DEAPI / GN_DRAPI). Read once from the row a dataset stands on, so a
// nested call that reopens a dataset cannot change what the outer call is using.

#include <QList>
#include <QString>
#include <optional>

namespace kv {

class ClientDataSet;
class Field;

struct EndpointInfo {
    bool found = false;
    int codEndp = 0;
    QString nmbEndp;
    QString urlEndp;
    QString resEndp;
    QString autEndp;
    QString autUsua;
    std::optional<QString> autTokn; // null when not stored
    QString autUenp;
    std::optional<int> autCndp;
    QString autItem;
    QString bdyFrmt;

    // URL_ENDP "/" RES_ENDP: a slash is always inserted.
    QString address() const { return urlEndp + QLatin1Char('/') + resEndp; }

    // The current row of a dataset with the GN_CIAPI columns; found is false when it has no row.
    static EndpointInfo fromCurrentRow(const ClientDataSet& ds);
};

struct StructureItem {
    int secItem = 0;
    QString nmbItem;
    bool nmbNull = false;
    QString typItem;
    QString typData;
    std::optional<QString> valItem;
    std::optional<int> secItct;
    QString useEndp;
    std::optional<int> endCode;
    QString valEndp;

    // The current row of a dataset with the GN_DEAPI (or GN_DRAPI) columns; columns the dataset
    // lacks read as null.
    static StructureItem fromCurrentRow(const ClientDataSet& ds);
    // Reads the current row of one dataset, row after row, with its columns found once: the
    // dataset keeps its fields while the reader is used.
    class Reader {
    public:
        explicit Reader(const ClientDataSet& ds);
        StructureItem current() const;

    private:
        const Field *m_secItem, *m_nmbItem, *m_typItem, *m_typData, *m_valItem, *m_secItct, *m_useEndp, *m_endCode,
            *m_valEndp;
    };
    // Every row of the dataset, from the first; the dataset is left on its last row.
    static QList<StructureItem> allRows(ClientDataSet& ds);
};

} // namespace kv
