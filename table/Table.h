#pragma once

#include "datafile/DataFile.h"
#include "datafile/Definitions.h"
#include "table/RecordOrder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace store {

class OrderReadHooks;
class Transaction;
class Table;

// One value per field, in field order, as text ("" for an empty field).
using Record = std::vector<std::string>;

// A field of an open table; it reads and writes the current record (or the search key).
class Field
{
public:
    const std::string &fieldName() const { return m_def.name; }
    FieldType dataType() const { return m_def.type; }
    int size() const { return m_def.size; }
    bool required() const { return m_def.required; }
    int fieldNo() const { return m_no; }

    std::string asString() const;
    void setAsString(const std::string &text);
    bool isNull() const { return asString().empty(); }

private:
    friend class Table;
    Field(Table *table, int no, FieldDef def) : m_table(table), m_no(no), m_def(std::move(def)) { }

    Table *m_table;
    int m_no;
    FieldDef m_def;
};

// Told about every change of a table, so that bound controls can follow it.
class TableObserver
{
public:
    virtual ~TableObserver() = default;
    // Opened, closed, another order, records added, removed or re-read: everything may differ.
    virtual void dataSetChanged() { }
    // Another record became current; centre asks a grid to show it in the middle of its rows.
    virtual void recordMoved(bool centre) { (void)centre; }
    // A field of the current record changed (fieldNo -1: all of them).
    virtual void fieldChanged(int fieldNo) { (void)fieldNo; }
    virtual void stateChanged() { }
    // A post is about to read the record: hand over any text not yet written to a field.
    virtual void updateRecord() { }
    // The rows read by a seek turned out to lie by rows further on in the order than their
    // estimated place (negative: before it); dataSetChanged follows. A grid that moves its
    // window by as much keeps showing the same records.
    virtual void rowsShifted(int by) { (void)by; }
};

// A table of records over one SQLite file, with a cursor on the order of the selected index.
class Table
{
public:
    explicit Table(std::string componentName = "Table2");
    ~Table();
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    const std::string &name() const { return m_name; }

    void setTableName(const std::string &tableName);
    const std::string &tableName() const { return m_tableName; }
    // The data file: the table name with "/" for "\" and ".db" appended.
    std::string dataFilePath() const;
    // The data file as found when the table was opened, an absolute path wherever the current
    // directory has gone since; empty while the table is closed.
    std::string openedFilePath() const;
    // The open table's data file as plain values, for a connection of its own on any thread
    // (FileSnapshot, RecordBatch), with the busy timeout set now.
    DataFile dataFile() const;

    // Same name: nothing. Open table: the current record stays current, now in that order.
    void setIndexName(const std::string &indexName);
    const std::string &indexName() const { return m_indexName; }

    // How long a write waits for another program's lock before it fails.
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    // How many rows of the selected order opening reads (an index seek); the rest of the order
    // is read when first needed, or ahead of that by readOrdersAhead(). A seek in an order still
    // being read reads as many around the record found (see rowsEstimated).
    void setRowsReadAtOpen(int rows) { m_rowsReadAtOpen = std::max(rows, 1); }
    // Reads, on a thread of its own, the rest of the selected order and the orders of the named
    // indexes, so that switching to them later costs nothing; an operation that needs an order
    // still being read waits for it. Again after every refresh, until the table closes.
    void readOrdersAhead(const std::vector<std::string> &indexNames);
    // Whether the orders asked for are still being read (false as well before readOrdersAhead).
    bool readingAhead() const;
    // While the selected order is still being read, a search, and a switch to it, read only the
    // rows around the record found, by a seek in its index; their place in the order (the current
    // row, the rows a grid shows) is counted near the ends of the order and estimated elsewhere,
    // and is confirmed only when the order is taken over.
    bool rowsEstimated() const { return !m_orderComplete && m_orderStart > 0; }
    // Takes over the selected order when the background has read it and nothing is being
    // edited, without waiting; estimated rows move to their true places (see rowsShifted).
    void takeReadOrder();
    // For tests: where the background reads stop to let a test change the table meanwhile.
    void setOrderReadHooks(OrderReadHooks *hooks) { m_readHooks = hooks; }

    bool active() const { return m_state != TableState::Inactive; }
    void setActive(bool active);
    void open();
    void close();
    TableState state() const { return m_state; }

    FieldDefs &fieldDefs() { return m_fieldDefs; }
    IndexDefs &indexDefs() { return m_indexDefs; }
    // Creates the table from the definitions, replacing a table of the same name.
    void createTable();

    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    Field &field(int fieldNo);
    Field *findField(const std::string &name);
    Field &fieldByName(const std::string &name);

    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void first();
    void next();
    void prior();
    void last();
    void refresh();
    void setKey();
    // A key search in the named index (empty: the primary order): gotoNearest makes it the
    // selected index and the record found the current one. Until then, and when the search is
    // cancelled, the selected index and the current record stay as they are. Unlike
    // setIndexName followed by setKey, the current record is never looked for in the new order,
    // which the record found replaces anyway.
    void setKey(const std::string &indexName);
    // The index the key search in progress goes to: the one named at setKey, else the selected
    // one.
    const std::string &keyIndexName() const { return m_keyIndex ? *m_keyIndex : m_indexName; }
    void gotoNearest();

    bool bof() const;
    bool eof() const;
    bool isEmpty() const { return storedRows() == 0; }
    bool modified() const { return m_modified; }
    // All records of the table, as the file counts them; -1 when the engine fails.
    int recordCount();

    // Rows in the order of the selected index, for the bound controls. A new record that is being
    // entered is the row after the last stored one.
    int rowCount() const;
    int currentRow() const { return m_row; }
    void moveTo(int row);
    // The row of the record with that Number in the selected order; -1 when it has none (or
    // when it lies past the rows read so far).
    int rowOf(std::int64_t number) const;
    // A row past those read so far makes the order whole first (see setRowsReadAtOpen).
    Record recordAt(int row);

    void addObserver(TableObserver *observer);
    void removeObserver(TableObserver *observer);

    // Calls sink with every record in the order of the selected index, straight from the file.
    // For long walks (the export) that need no cursor movement per record.
    template<class Sink> void forEachRecord(Sink &&sink);
    // As forEachRecord, but only the records whose first field of the selected index starts
    // with prefix (compared as bytes): a seek in the index to the records whose keys can start
    // so, not a walk through all of them.
    template<class Sink> void forEachRecordStartingWith(const std::string &prefix, Sink &&sink);

    // Every record the file holds when the call begins, whatever the table read before: records
    // that another program added, changed or deleted since are seen as they are now. All of it
    // is read in one read transaction, so it is one consistent state of the file.
    // begin(count) is called once, before any record, with the number of records; then
    // sink(row, values) once for each record, in the order in which the records lie in the file
    // (which is what makes it fast): row is the record's place in the order of the selected
    // index (0 to count - 1, each once), values[i] the text of the field numbered fieldNos[i],
    // valid during the call only. A record whose sort key another program left empty is placed
    // by its text. Returns count. Posts a pending change first, as moving does.
    template<class Begin, class Sink>
    int scanFile(const std::vector<int> &fieldNos, Begin &&begin, Sink &&sink);

private:
    friend class Field;
    struct Impl;
    struct Order;

    void checkActive() const;
    void checkBrowseMode();
    std::string readValue(int fieldNo) const;
    void writeValue(int fieldNo, const std::string &text);
    void loadCurrent();
    void setRow(int row, bool centre);
    void setState(TableState state);
    void notifyDataSet();
    void notifyMoved(bool centre);
    void notifyField(int fieldNo);
    void notifyState();
    void notifyUpdateRecord();
    void notifyShifted(int by);
    // Observers may add or remove observers while being told: each is told from a copy.
    template<class... Args, class... Given>
    void notifyAll(void (TableObserver::*tell)(Args...), Given... given)
    {
        for (TableObserver *o : std::vector<TableObserver *>(m_observers))
            (o->*tell)(given...);
    }
    void selectOrder(const std::string &indexName);
    // The row of the whole selected order (that of info) that the search key finds (see
    // gotoNearest); -1 when the order is empty.
    int findInOrder(const IndexInfo *info);
    void readFirstRows();
    void completeOrder(bool announce);
    void announceOrder();
    // Whether the order of that index is still being read in the background, so that a window
    // on it can stand in for it until then.
    bool orderArriving(const IndexInfo *info) const;
    // Makes the rows around the first record at or after (wanted, id) in that index the selected
    // ones, read by a seek, and that record the current one (see rowsEstimated).
    void seekWindow(const IndexInfo &info, const std::vector<std::string> &wanted, std::int64_t id);
    // Whether the rows read so far hold that row.
    bool rowRead(int row) const
    {
        return row >= m_orderStart && row - m_orderStart < static_cast<int>(m_order.size());
    }
    std::int64_t idAt(int row) const { return m_order[static_cast<size_t>(row - m_orderStart)]; }
    int rowsReadEnd() const { return m_orderStart + static_cast<int>(m_order.size()); }
    void queueReadAhead();
    // The stored records in the selected order: all of them once the order is whole, the file's
    // count until then.
    int storedRows() const { return m_orderComplete ? static_cast<int>(m_order.size()) : m_rows; }
    // Commits a post's or delete's transaction of the record id, ordered against the snapshots
    // of the background reads.
    void commitChange(Transaction &transaction, std::int64_t id);
    void checkSameFile() const;
    // The record as the file holds it now; false when there is none with that number.
    bool readStored(std::int64_t id, Record &record) const;
    // Whether the file holds the record with the values of m_current in the fields given.
    bool storedAsWritten(std::int64_t id, const std::vector<int> &fieldNos) const;
    void seekNearest(const IndexInfo &info, const std::optional<std::string> &switchTo);
    void findAfterSwitch(const IndexInfo *info, std::int64_t kept);
    void completeOrderAt(std::int64_t id);
    // Deletes the record from the file, as post() writes it.
    void deleteStored(std::int64_t id);
    std::int64_t postedRecord(bool inserting);
    std::string postSql(bool inserting, const std::vector<int> &written) const;
    std::int64_t writeRecord(bool inserting, std::int64_t id, const std::vector<int> &written,
        const std::vector<std::string> &keys);
    // keptRows: where a changed record stood in the orders kept before it was written (see
    // Impl::rowsInKept), so that moving it there needs no walk through them.
    void finishPost(std::int64_t id, bool inserted, const std::vector<int> &written,
        const std::vector<std::string> &keys, const std::vector<std::size_t> &keptRows = {});
    std::size_t placeRecord(std::int64_t id, bool inserted, const std::vector<int> &written,
        const std::vector<std::string> &keys, const std::vector<std::size_t> &keptRows);
    // Opens the data file and checks that it is one of ours; fills fields from its definitions.
    std::unique_ptr<Impl> openFile(std::vector<std::unique_ptr<Field>> &fields);
    void forEachRecordImpl(void (*sink)(void *, const Record &), void *context);
    void forEachRecordStartingWithImpl(
        const std::string &prefix, void (*sink)(void *, const Record &), void *context);
    int scanFileImpl(const std::vector<int> &fieldNos, void (*begin)(void *, int),
        void (*sink)(void *, int, const std::string_view *), void *context);

    std::string m_name;
    std::string m_tableName;
    std::string m_indexName;
    int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    FieldDefs m_fieldDefs;
    IndexDefs m_indexDefs;

    TableState m_state = TableState::Inactive;
    std::vector<std::unique_ptr<Field>> m_fields;
    int m_rowsReadAtOpen = 512;
    OrderReadHooks *m_readHooks = nullptr;
    // Record ids in the order of the selected index: all of them, or until the order has been
    // read the rows from m_orderStart on that were read by a seek (m_rows comes from the file's
    // record counter then): the first rows at opening, the rows around a record found later.
    RecordOrder m_order;
    bool m_orderComplete = false;
    int m_orderStart = 0; // above 0: an estimate
    int m_rows = 0;
    bool m_unannounced = false; // the order read differs from the rows the observers were told
    int m_row = -1; // current row, -1 when there is none
    Record m_current; // the stored current record, or the pending one in edit or insert state
    Record m_key; // the search key in key search state
    std::optional<std::string> m_keyIndex; // the index of that search, when not the selected one
    bool m_modified = false;
    std::vector<bool> m_changed; // per field: written in this edit (a post writes only these)
    // A new record whose post failed at its COMMIT in a way that leaves open whether it was
    // stored; the next post looks for it before it inserts again.
    std::int64_t m_uncertainInsert = 0;
    std::vector<TableObserver *> m_observers;
    std::unique_ptr<Impl> m_impl;
};

template<class Sink> void Table::forEachRecord(Sink &&sink)
{
    forEachRecordImpl(
        [](void *context, const Record &record) { (*static_cast<Sink *>(context))(record); },
        &sink);
}

template<class Sink> void Table::forEachRecordStartingWith(const std::string &prefix, Sink &&sink)
{
    forEachRecordStartingWithImpl(
        prefix,
        [](void *context, const Record &record) {
            (*static_cast<std::remove_reference_t<Sink> *>(context))(record);
        },
        &sink);
}

template<class Begin, class Sink>
int Table::scanFile(const std::vector<int> &fieldNos, Begin &&begin, Sink &&sink)
{
    struct Context
    {
        std::remove_reference_t<Begin> *begin;
        std::remove_reference_t<Sink> *sink;
    } context { &begin, &sink };
    return scanFileImpl(
        fieldNos, [](void *c, int count) { (*static_cast<Context *>(c)->begin)(count); },
        [](void *c, int row, const std::string_view *values) {
            (*static_cast<Context *>(c)->sink)(row, values);
        },
        &context);
}

} // namespace store
