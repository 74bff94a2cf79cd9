#pragma once
// An in-memory client dataset: fields, records, browse/edit/insert states, the events of
// the suite's data layer in their order, a change log with apply through a provider and
// reconcile, parameters, a binary image and the XML data packet.

#include "platform/data/AppServer.h"
#include "platform/data/DataTypes.h"
#include "platform/data/Field.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class DataSource;

enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

enum class DataEvent {
    FieldChange,     // a field of the current record changed (info: the Field*)
    RecordChange,    // the current record changed as a whole
    DataSetChange,   // rows were added, removed or reloaded
    DataSetScroll,   // the current record moved
    LayoutChange,    // fields were added or removed
    UpdateRecord,    // controls must write their pending edits into the record
    UpdateState,     // the state changed
    CheckBrowseMode, // controls must finish an edit in progress
};

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;
};

// An opaque position that stays valid while its row exists.
using Bookmark = qint64;

struct ReconcileError {
    QString message;
    QVariantList serverRow; // the server's current values, when it sent them
};

class ClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit ClientDataSet(QObject* owner = nullptr);
    ~ClientDataSet() override;

    // ---- structure
    FieldDefs& fieldDefs() { return m_fieldDefs; }
    void addFieldDef(const FieldDef& def) { m_fieldDefs.append(def); }
    // Creates an empty local dataset from fieldDefs() and opens it.
    void createDataSet();
    int fieldCount() const { return int(m_fields.size()); }
    Field* field(int index) const { return m_fields.at(size_t(index)).get(); }
    Field* findField(const QString& name) const;   // case-insensitive; nullptr when absent
    // Changes whenever the fields are built again (an open with other fields, createDataSet, a new
    // image): a caller may keep the Field pointers it looked up by name while this stays the same.
    quint64 fieldsVersion() const { return m_fieldsVersion; }
    Field* fieldByName(const QString& name) const; // throws kv::Error "No se encontró el campo '<name>'"

    // ---- opening
    // Opening a remote dataset asks remoteServer() for providerName() with commandText()
    // and params(); a local one needs fieldDefs() (or data loaded from an image) and starts
    // empty. close() discards the rows and the change log; Field objects stay and are reused
    // by name on the next open, with their handlers and display properties.
    void open();
    void close();
    bool active() const { return m_state != DataSetState::Inactive; }
    void setActive(bool v) { v ? open() : close(); }
    DataSetState state() const { return m_state; }

    AppServer* remoteServer() const { return m_remoteServer; }
    void setRemoteServer(AppServer* server) { m_remoteServer = server; }
    const QString& providerName() const { return m_providerName; }
    void setProviderName(const QString& name) { m_providerName = name; }
    const QString& commandText() const { return m_commandText; }
    virtual void setCommandText(const QString& text);
    Params& params() { return m_params; }
    const Params& params() const { return m_params; }
    // Runs the command without a result set through the provider.
    int execute();

    // ---- navigation
    void first();
    void next();
    void prior();
    void last();
    int moveBy(int distance);
    bool eof() const;
    bool bof() const;
    int recNo() const; // 1-based; 0 when empty
    void setRecNo(int recNo);
    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    // Value of `field` in the record at `index` (0-based, dataset order) without moving: for
    // grids. The current record shows its pending edit; calculated fields have values for the
    // current record only (null elsewhere); out of range: null. Format it with Field::textOf().
    QVariant valueAt(int index, const Field* field) const;
    // The stored value of a field at a record index, as data() gives it (an edit in progress is
    // not part of it); null for a field that is not stored or an index out of range.
    QVariant storedValueAt(int index, const Field* field) const;
    // Key fields separated by ";"; one value per key field.
    bool locate(const QString& keyFields, const QVariantList& values, LocateOptions options = {});
    Bookmark bookmark() const;
    bool bookmarkValid(Bookmark b) const;
    void gotoBookmark(Bookmark b);

    // ---- editing
    void append();
    void insert();
    void edit();
    virtual void post();
    void cancel();
    void deleteRecord(); // the platform's Delete
    void appendRecord(const QVariantList& values);
    // Appends `count` records at the end in one step, for filling many rows in code: each is a
    // copy of the stored values of the record at `model` (0-based) with the fields of `columns`
    // set from what `fill(row, values)` puts in values[0 .. columns.size()), each converted as
    // Field::setValue converts it and checked as post checks a record. The records are logged
    // as posted appends are. No per-record events fire, neither the dataset's nor the fields'
    // handlers: the caller stands for what they would have made of each copy. The controls are
    // told once, and the cursor ends on the last record, as after that many appends. A value
    // refused throws kv::Error: the records before its row stay appended.
    void appendCopies(int model, const std::vector<Field*>& columns, int count,
                      const std::function<void(int row, QVariant* values)>& fill);
    void checkBrowseMode(); // posts a pending edit (after asking the controls for their data)
    bool modified() const;

    // ---- controls
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

    // ---- change log
    bool logChanges() const { return m_logChanges; }
    void setLogChanges(bool v) { m_logChanges = v; }
    int changeCount() const;
    void cancelUpdates();
    void mergeChangeLog(); // accepts every logged change as the new original
    Delta delta() const;
    // Applies the log through the provider; returns the number of rows that failed.
    // maxErrors < 0: no limit. Failed rows go to onReconcileError and stay in the log
    // unless the chosen action removes them.
    virtual int applyUpdates(int maxErrors);
    // applyUpdates in two halves, for a caller that sends the delta itself (with the deltas
    // of other datasets, in one batch): beginApply takes the logged changes as an apply step
    // of this dataset's provider (none when nothing is logged); finishApply takes what the
    // server answered for it and merges and reconciles as applyUpdates does, returning the
    // number of rows that failed; abandonApply forgets a step that was never sent.
    std::optional<WriteStep> beginApply(int maxErrors);
    virtual int finishApply(const ApplyResult& result);
    void abandonApply();
    bool applyPending() const;

    // ---- data and images
    DataPacket data() const;                // fields and current rows
    void setData(const DataPacket& packet); // replaces structure and rows; empties the log
    void emptyDataSet();
    QByteArray saveToBytes() const;          // binary image of fields and rows
    void loadFromBytes(const QByteArray& b); // throws kv::Error on a truncated or corrupt image
    QByteArray saveToXml() const;            // XML data packet
    void loadFromXml(const QByteArray& xml); // throws kv::Error on a malformed packet
    void saveToFile(const QString& path, bool xml) const;
    void loadFromFile(const QString& path); // picks the format from the content

    // ---- events, in the order the operations fire them
    //   open:    beforeOpen, (load), afterOpen, afterScroll (when not empty)
    //   close:   beforeClose, afterClose
    //   insert/append: (checkBrowseMode), beforeInsert, beforeScroll, onNewRecord, afterInsert, afterScroll
    //   edit:    (checkBrowseMode), beforeEdit, afterEdit
    //   post:    UpdateRecord to the controls, beforePost, required check, write, afterPost
    //   cancel:  beforeCancel, afterCancel
    //   delete:  beforeDelete, beforeScroll, internalDelete(), afterDelete, afterScroll
    //   scroll (first/next/prior/last/moveBy/setRecNo/gotoBookmark/locate): beforeScroll, move,
    //            afterScroll (locate: afterScroll only when found; nothing when found on the
    //            current record, which does not move)
    //   onCalcFields: whenever the current record changes or a data field of it changes, while
    //            the dataset has calculated fields; state() reads CalcFields meanwhile.
    // A handler that throws kv::Abort cancels the operation silently: the dataset is left as it
    // was before the operation (a refused insert stays in browse on the same row; a refused post
    // stays in edit or insert) and the kv::Abort leaves the operation call, for the caller or
    // the event loop to swallow. Any other exception leaves the same way.
    using Event = std::function<void(ClientDataSet&)>;
    Event beforeOpen, afterOpen, beforeClose, afterClose;
    Event beforeInsert, onNewRecord, afterInsert;
    Event beforeEdit, afterEdit;
    Event beforePost, afterPost;
    Event beforeCancel, afterCancel;
    Event beforeDelete, afterDelete;
    Event beforeScroll, afterScroll;
    Event onCalcFields;
    // Called by applyUpdates() for every row the server refused. The dataset passed is a
    // temporary one holding only the failed row (its fields' oldValue() are the original values),
    // so a handler can show it, and for ReconcileAction::Correct edit and post new values into it.
    // The action starts as Skip. An exception thrown by the handler leaves applyUpdates().
    std::function<void(ClientDataSet&, const ReconcileError&, UpdateKind, ReconcileAction&)> onReconcileError;

    // ---- stored definitions
    // Brackets the restoring of the dataset's properties from a stored definition; endLoad()
    // calls loaded().
    void beginLoad();
    void endLoad();
    bool isLoading() const;

    // ---- data sources (used by DataSource)
    void attachDataSource(DataSource* ds);
    void detachDataSource(DataSource* ds);
    const QList<DataSource*>& dataSources() const { return m_dataSources; }

protected:
    // The delete step between beforeDelete and afterDelete.
    virtual void internalDelete();
    // Called after the dataset's properties were restored from a stored definition.
    virtual void loaded() {}
    void dataEvent(DataEvent event, Field* field = nullptr);

private:
    // Has the server send a step beginApply handed out, before a row of it changes again.
    void sendPendingApply();
    // append (atEnd) and insert: a new record buffer before the current one or after the last.
    void beginInsert(bool atEnd);
    friend class Field;
    struct Impl;
    std::unique_ptr<Impl> d;

    FieldDefs m_fieldDefs;
    std::vector<std::unique_ptr<Field>> m_fields;
    quint64 m_fieldsVersion = 0;
    DataSetState m_state = DataSetState::Inactive;
    AppServer* m_remoteServer = nullptr;
    QString m_providerName;
    QString m_commandText;
    Params m_params;
    bool m_logChanges = true;
    int m_disableCount = 0;
    QList<DataSource*> m_dataSources;
};

// Controls of a dataset left without notices for a scope, then told once (disableControls /
// enableControls): for filling many rows in code.
class ControlsDisabled {
public:
    explicit ControlsDisabled(ClientDataSet& ds) : m_ds(ds) { m_ds.disableControls(); }
    ~ControlsDisabled() { m_ds.enableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    ClientDataSet& m_ds;
};

} // namespace kv
