/*
 * Table is a cursor over one data table. m_order holds the record numbers (rowids) in the order of
 * the index in use, m_row is the position in it, and m_current is a text buffer with one entry per
 * field for the current record. A state of Inactive, Browse, Edit, Insert or SetKey decides what
 * Field reads and writes reach: the record buffer or the search buffer m_key. Every move first
 * passes through checkBrowseMode, which posts a changed record or cancels an unchanged one. post
 * and deleteRecord write inside a transaction and then update m_order and every cached order in
 * place, without reading the whole order again. Observers are told of each change through the
 * notify methods.
 */
#include "store/TableImpl.h"

#include "base/Utf8.h"
#include "store/Errors.h"
#include "store/Messages.h"

#include <algorithm>
#include <limits>

namespace store {

using base::sameName;
using base::utf8Left;

// ---------------------------------------------------------------------------------------------
// Field

std::string Field::asString() const
{
    // Field holds no value of its own and reads through its table, so it always shows the buffer
    // of the table's current state.
    return m_table->readValue(m_no);
}

void Field::setAsString(const std::string &text)
{
    m_table->writeValue(m_no, text);
}

// ---------------------------------------------------------------------------------------------
// Table: settings

Table::Table(std::string componentName) : m_name(std::move(componentName)) { }

Table::~Table()
{
    close();
}

// The name fixes the data file that dataFilePath derives, so it may change only while the table is
// closed.
void Table::setTableName(const std::string &tableName)
{
    if (active())
        throw DatabaseError(messages::kOpen);
    m_tableName = tableName;
}

void Table::setTableType(TableType type)
{
    if (active())
        throw DatabaseError(messages::kOpen);
    m_tableType = type;
}

void Table::setActive(bool value)
{
    if (value)
        open();
    else
        close();
}

void Table::checkActive() const
{
    if (!active())
        throw DatabaseError(messages::kClosed);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void Table::open()
{
    // openFile builds the fields and the file state into locals. They are installed before the
    // order is selected. If selecting throws, all three members are cleared again before the
    // exception goes on, and the state is left as it was.
    if (active())
        return;
    std::vector<std::unique_ptr<Field>> fields;
    std::unique_ptr<Impl> impl = openFile(fields);
    m_impl = std::move(impl);
    m_fields = std::move(fields);
    try {
        selectOrder(m_indexName);
    } catch (...) {
        m_impl.reset();
        m_fields.clear();
        m_order.clear();
        throw;
    }
    // An empty table has no current row (-1). Otherwise the first record in the order is current.
    m_row = m_order.empty() ? -1 : 0;
    m_modified = false;
    m_state = TableState::Browse;
    // The record is loaded before observers are told, so that they see its values.
    loadCurrent();
    notifyDataSet();
    notifyState();
}

void Table::close()
{
    if (!active())
        return;
    // The state turns Inactive before observers are told. m_impl moves into a local, so the
    // connection and its statements live until the end of close, after the notifications.
    m_state = TableState::Inactive;
    std::unique_ptr<Impl> impl = std::move(m_impl);
    m_fields.clear();
    m_order.clear();
    m_order.shrink_to_fit();
    m_current.clear();
    m_key.clear();
    m_row = -1;
    m_modified = false;
    notifyDataSet();
    notifyState();
    // Closed either way; what SQLite says about closing reaches the caller.
    impl->db.close();
}

void Table::setIndexName(const std::string &indexName)
{
    // While closed, the name is only stored. While open, a pending edit is first posted or
    // dropped.
    if (indexName == m_indexName)
        return;
    if (!active()) {
        m_indexName = indexName;
        return;
    }
    checkBrowseMode();
    std::int64_t current = m_row >= 0 ? m_order[static_cast<size_t>(m_row)] : -1;
    selectOrder(indexName);
    // The name is stored only after selectOrder returns. The record that was current stays current
    // when the new order holds it, and otherwise the first record becomes current.
    m_indexName = indexName;
    if (current >= 0) {
        auto it = std::find(m_order.begin(), m_order.end(), current);
        m_row = it == m_order.end() ? (m_order.empty() ? -1 : 0)
                                    : static_cast<int>(it - m_order.begin());
    } else {
        m_row = m_order.empty() ? -1 : 0;
    }
    loadCurrent();
    notifyDataSet();
}

// ---------------------------------------------------------------------------------------------
// Fields

Field &Table::field(int fieldNo)
{
    checkActive();
    // at() throws std::out_of_range, not DatabaseError, for a field number outside the fields.
    return *m_fields.at(static_cast<size_t>(fieldNo));
}

Field *Table::findField(const std::string &name)
{
    // Names match through sameName, and the first match wins. A closed table has no fields and
    // gives nullptr.
    for (const auto &f : m_fields)
        if (sameName(f->fieldName(), name))
            return f.get();
    return nullptr;
}

Field &Table::fieldByName(const std::string &name)
{
    Field *f = findField(name);
    if (!f)
        throw DatabaseError(messages::fieldNotFound(m_name, name));
    return *f;
}

std::string Table::readValue(int fieldNo) const
{
    const Record &source = m_state == TableState::SetKey ? m_key : m_current;
    // A field number outside the buffer reads as an empty text. On a closed table the buffers are
    // empty, so every field reads so.
    if (fieldNo < 0 || static_cast<size_t>(fieldNo) >= source.size())
        return std::string();
    return source[static_cast<size_t>(fieldNo)];
}

void Table::writeValue(int fieldNo, const std::string &text)
{
    checkActive();
    if (m_state != TableState::Edit && m_state != TableState::Insert
        && m_state != TableState::SetKey)
        throw DatabaseError(messages::kNotEditing);
    const Field &f = *m_fields.at(static_cast<size_t>(fieldNo));
    Record &target = m_state == TableState::SetKey ? m_key : m_current;
    // The counter field may be written only as a search key in SetKey, never into a record.
    if (f.dataType() == FieldType::AutoInc && m_state != TableState::SetKey)
        throw DatabaseError(messages::fieldReadOnly(f.fieldName()));
    // String values are cut by utf8Left to the field's size before they are compared and stored.
    std::string value = f.dataType() == FieldType::String ? utf8Left(text, f.size()) : text;
    // Writing the value a field already holds neither marks the record modified nor notifies.
    // Writes to the search key never do either.
    if (target[static_cast<size_t>(fieldNo)] == value)
        return;
    target[static_cast<size_t>(fieldNo)] = std::move(value);
    if (m_state != TableState::SetKey) {
        m_modified = true;
        notifyField(fieldNo);
    }
}

// ---------------------------------------------------------------------------------------------
// Moving

void Table::loadCurrent()
{
    // With no current row the buffer is one empty text per field.
    m_current.assign(m_fields.size(), std::string());
    if (m_row < 0)
        return;
    m_current = recordAt(m_row);
}

Record Table::recordAt(int row) const
{
    if (!active() || row < 0 || row >= rowCount())
        return Record(m_fields.size());
    // The pending new record, one row past the stored ones, and the record in edit come from the
    // buffer, so views show unsaved input. Every other row is read from the file by rowid. A rowid
    // that is gone yields empty texts.
    if (m_state == TableState::Insert && row == static_cast<int>(m_order.size()))
        return m_current;
    if (m_state == TableState::Edit && row == m_row)
        return m_current;
    Statement &stmt = m_impl->readRecord;
    stmt.bind(1, m_order[static_cast<size_t>(row)]);
    Record record(m_fields.size());
    if (stmt.step())
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
    // reset also clears the rowid binding for the next read.
    stmt.reset();
    return record;
}

int Table::rowCount() const
{
    // During Insert the pending record counts as one extra row.
    return static_cast<int>(m_order.size()) + (m_state == TableState::Insert ? 1 : 0);
}

void Table::setRow(int row, bool centre)
{
    bool moved = row != m_row;
    m_row = row;
    // centre is passed on to observers. gotoNearest sets it, so observers are told even when the
    // found row is the current one.
    if (moved || centre) {
        loadCurrent();
        notifyMoved(centre);
    }
}

void Table::checkBrowseMode()
{
    checkActive();
    switch (m_state) {
    case TableState::Edit:
    case TableState::Insert:
        // A changed record is posted, and a failing post throws here, which stops the move. An
        // unchanged one is simply dropped.
        if (m_modified)
            post();
        else
            cancel();
        break;
    case TableState::SetKey:
        setState(TableState::Browse);
        break;
    default:
        break;
    }
}

void Table::first()
{
    checkBrowseMode();
    if (!m_order.empty())
        setRow(0, false);
}

void Table::last()
{
    checkBrowseMode();
    if (!m_order.empty())
        setRow(static_cast<int>(m_order.size()) - 1, false);
}

void Table::next()
{
    checkBrowseMode();
    if (m_row >= 0 && m_row + 1 < static_cast<int>(m_order.size()))
        setRow(m_row + 1, false);
}

void Table::prior()
{
    checkBrowseMode();
    if (m_row > 0)
        setRow(m_row - 1, false);
}

void Table::moveTo(int row)
{
    checkBrowseMode();
    if (m_order.empty())
        return;
    // The row is clamped into range: with 5 records, moveTo(9) goes to row 4 and moveTo(-2) to row
    // 0.
    setRow(std::clamp(row, 0, static_cast<int>(m_order.size()) - 1), false);
}

bool Table::bof() const
{
    return !active() || m_row <= 0;
}

bool Table::eof() const
{
    // eof is already true on the last record, not past it: with 3 records it holds at row 2, and
    // with none at all.
    return !active() || m_row < 0 || m_row >= static_cast<int>(m_order.size()) - 1;
}

// This counts the rows in the file, which can differ from m_order when other programs wrote. Any
// DatabaseError gives -1.
int Table::recordCount()
{
    checkActive();
    try {
        auto stmt = m_impl->db.prepare("SELECT count(*) FROM " + m_impl->sqlTable);
        return stmt.step() ? static_cast<int>(stmt.columnInt(0)) : -1;
    } catch (const DatabaseError &) {
        return -1;
    }
}

void Table::refresh()
{
    checkBrowseMode();
    std::int64_t current = m_row >= 0 ? m_order[static_cast<size_t>(m_row)] : -1;
    int oldRow = m_row;
    // The cached orders and the index in use are dropped so that selectOrder reads the order
    // again. The old order waits in keep and is put back, with the index, if that throws.
    m_impl->orderCache.clear();
    std::vector<std::int64_t> keep;
    m_order.swap(keep);
    const IndexInfo *was = m_impl->index;
    m_impl->index = nullptr;
    try {
        selectOrder(m_indexName);
    } catch (...) {
        m_order.swap(keep);
        m_impl->index = was;
        throw;
    }
    m_impl->orderCache.clear();
    // The same record stays current if it is still there. Otherwise the old row number is clamped:
    // a table at row 7 that now holds 5 records goes to row 4.
    auto it = std::find(m_order.begin(), m_order.end(), current);
    if (it != m_order.end())
        m_row = static_cast<int>(it - m_order.begin());
    else
        m_row = m_order.empty() ? -1 : std::min(std::max(oldRow, 0), static_cast<int>(m_order.size()) - 1);
    loadCurrent();
    notifyDataSet();
}

// ---------------------------------------------------------------------------------------------
// Searching

void Table::setKey()
{
    checkBrowseMode();
    // The search buffer starts as empty texts. Until gotoNearest, post or cancel, field writes go
    // to it.
    m_key.assign(m_fields.size(), std::string());
    setState(TableState::SetKey);
}

void Table::gotoNearest()
{
    checkActive();
    if (m_state != TableState::SetKey)
        throw DatabaseError(messages::kNotSetKey);
    Impl &impl = *m_impl;
    const IndexInfo *info = impl.index;
    int found = 0;
    if (m_order.empty()) {
        found = -1;
    } else if (!info || info->primary) {
        std::int64_t number = 0;
        const std::string &text = info ? m_key[static_cast<size_t>(info->fields[0])] : m_key[0];
        try {
            number = text.empty() ? std::numeric_limits<std::int64_t>::min() : std::stoll(text);
        } catch (const std::exception &) {
            setState(TableState::Browse);
            throw DatabaseError(messages::invalidKey(text));
        }
        // lower_bound finds the first number not below the key: in 3, 7, 12 the key 8 finds row 2.
        // A key of 20 gives 3, which is clamped below to the last row.
        found = static_cast<int>(std::lower_bound(m_order.begin(), m_order.end(), number)
                                 - m_order.begin());
    } else {
        // A text index compares the collator's sort keys, one per index field, as they are stored
        // in the key columns.
        Key wanted;
        for (int no : info->fields)
            wanted.push_back(impl.collator.sortKey(m_key[static_cast<size_t>(no)]));
        found = static_cast<int>(impl.lowerBound(
                m_order, wanted, std::numeric_limits<std::int64_t>::min(), impl.readKeys));
    }
    if (found >= static_cast<int>(m_order.size()))
        found = static_cast<int>(m_order.size()) - 1;
    setState(TableState::Browse);
    if (found >= 0)
        setRow(found, true);
}

// ---------------------------------------------------------------------------------------------
// Changing

void Table::append()
{
    checkBrowseMode();
    m_current.assign(m_fields.size(), std::string());
    m_modified = false;
    // The new record sits one row past the stored ones, where rowCount and recordAt expect it.
    m_row = static_cast<int>(m_order.size());
    m_state = TableState::Insert;
    notifyDataSet();
    notifyState();
}

void Table::edit()
{
    checkActive();
    if (m_state == TableState::Edit || m_state == TableState::Insert)
        return;
    checkBrowseMode();
    if (m_order.empty())
        throw DatabaseError(messages::kEmpty);
    // The record is reloaded from the file before the state becomes Edit. In Edit, recordAt would
    // return the buffer itself.
    loadCurrent();
    m_modified = false;
    setState(TableState::Edit);
}

void Table::post()
{
    checkActive();
    if (m_state == TableState::SetKey) {
        setState(TableState::Browse);
        return;
    }
    if (m_state != TableState::Edit && m_state != TableState::Insert)
        throw DatabaseError(messages::kNotEditing);
    // Observers may write pending input into the fields before the required fields are checked.
    notifyUpdateRecord();
    for (const auto &f : m_fields)
        if (f->required() && f->dataType() != FieldType::AutoInc
            && m_current[static_cast<size_t>(f->fieldNo())].empty())
            throw DatabaseError(messages::fieldRequired(f->fieldName()));
    // If the file at the path was replaced since opening, nothing is written.
    checkSameFile();

    Impl &impl = *m_impl;
    // The counter field is never written, and SQLite assigns it.
    std::vector<int> stored; // the text fields, in order
    for (const auto &f : m_fields)
        if (f->dataType() != FieldType::AutoInc)
            stored.push_back(f->fieldNo());
    Key keys(m_fields.size());
    for (int no : stored)
        if (impl.hasKey[static_cast<size_t>(no)])
            keys[static_cast<size_t>(no)] = impl.collator.sortKey(m_current[static_cast<size_t>(no)]);

    // With fields Nr (counter), Name (indexed) and Ort, an insert is INSERT INTO the table (Name,
    // Ort, Name's key column) VALUES (?1, ?2, ?3), and an update is SET Name = ?1, Ort = ?2, key =
    // ?3 WHERE rowid = ?4. The bind loops below follow the same order.
    std::string sql;
    if (m_state == TableState::Insert) {
        std::string names, params;
        int p = 1;
        for (int no : stored) {
            names += (names.empty() ? "" : ", ") + quoted(m_fields[no]->fieldName());
            params += (params.empty() ? "?" : ", ?") + std::to_string(p++);
        }
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)]) {
                names += ", " + keyColumn(m_fields[no]->fieldName());
                params += ", ?" + std::to_string(p++);
            }
        sql = "INSERT INTO " + impl.sqlTable + " (" + names + ") VALUES (" + params + ")";
    } else {
        std::string set;
        int p = 1;
        for (int no : stored)
            set += (set.empty() ? "" : ", ") + quoted(m_fields[no]->fieldName()) + " = ?"
                    + std::to_string(p++);
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)])
                set += ", " + keyColumn(m_fields[no]->fieldName()) + " = ?" + std::to_string(p++);
        sql = "UPDATE " + impl.sqlTable + " SET " + set + " WHERE rowid = ?" + std::to_string(p);
    }

    std::int64_t id = m_state == TableState::Edit ? m_order[static_cast<size_t>(m_row)] : 0;
    {
        // The write is committed only when it succeeds. An update that changed no row means
        // another program deleted the record, and it throws before the commit.
        Transaction transaction(impl.db);
        Statement stmt = impl.db.prepare(sql);
        int p = 1;
        for (int no : stored)
            stmt.bindTextOrNull(p++, m_current[static_cast<size_t>(no)]);
        for (int no : stored)
            if (impl.hasKey[static_cast<size_t>(no)])
                stmt.bindBlob(p++, keys[static_cast<size_t>(no)]);
        if (m_state == TableState::Edit)
            stmt.bind(p, id);
        stmt.run();
        if (m_state == TableState::Insert)
            id = impl.db.lastInsertRowid();
        else if (impl.db.changes() == 0)
            throw DatabaseError(messages::kDeletedMeanwhile);
        transaction.commit();
    }

    // The stored record takes its place in the order in use and in every order kept.
    const bool edited = m_state == TableState::Edit;
    if (edited)
        m_order.erase(m_order.begin() + m_row);
    // The old entry of an edited record leaves the order first. place then puts the id where its
    // keys belong in the index in use, and that position becomes the current row.
    const size_t place = impl.place(m_order, impl.index, keys, id, impl.readKeys);
    // Each cached order is updated the same way, with its own index. Only text indexes get a
    // statement that reads the keys of other records.
    for (auto &[name, order] : impl.orderCache) {
        if (edited)
            order.erase(std::remove(order.begin(), order.end(), id), order.end());
        const IndexInfo *info = name.empty() ? nullptr : impl.findIndex(name);
        Statement readKeys;
        if (info && !info->primary)
            readKeys = impl.keysOf(*info, m_fields);
        impl.place(order, info, keys, id, readKeys);
    }
    m_row = static_cast<int>(place);
    m_modified = false;
    m_state = TableState::Browse;
    loadCurrent();
    notifyDataSet();
    notifyState();
}

void Table::cancel()
{
    // On a closed table there is nothing to cancel.
    switch (m_state) {
    // Cancelling an insert goes to the last record, not to the row that was current before append.
    case TableState::Insert:
        m_state = TableState::Browse;
        m_modified = false;
        m_row = m_order.empty() ? -1 : static_cast<int>(m_order.size()) - 1;
        loadCurrent();
        notifyDataSet();
        notifyState();
        break;
    case TableState::Edit:
        m_state = TableState::Browse;
        m_modified = false;
        loadCurrent();
        // -1 tells observers that every field may have changed.
        notifyField(-1);
        notifyState();
        break;
    case TableState::SetKey:
        setState(TableState::Browse);
        break;
    default:
        break;
    }
}

void Table::deleteRecord()
{
    checkActive();
    // A pending insert or a search has nothing stored to delete, so it is only cancelled. In Edit,
    // the edited record is deleted and its input is lost.
    if (m_state == TableState::Insert || m_state == TableState::SetKey) {
        cancel();
        return;
    }
    if (m_order.empty())
        throw DatabaseError(messages::kEmpty);
    checkSameFile();
    Impl &impl = *m_impl;
    std::int64_t id = m_order[static_cast<size_t>(m_row)];
    {
        Transaction transaction(impl.db);
        auto stmt = impl.db.prepare("DELETE FROM " + impl.sqlTable + " WHERE rowid = ?");
        stmt.bind(1, id).run();
        transaction.commit();
    }
    // The id leaves every cached order as well as the current one.
    for (auto &entry : impl.orderCache)
        entry.second.erase(std::remove(entry.second.begin(), entry.second.end(), id),
                           entry.second.end());
    m_order.erase(m_order.begin() + m_row);
    // The following record takes the deleted one's row. After the last record, the new last one
    // does, and after the only record the row becomes -1.
    if (m_row >= static_cast<int>(m_order.size()))
        m_row = static_cast<int>(m_order.size()) - 1;
    m_modified = false;
    bool wasEditing = m_state == TableState::Edit;
    m_state = TableState::Browse;
    loadCurrent();
    notifyDataSet();
    if (wasEditing)
        notifyState();
}

// ---------------------------------------------------------------------------------------------
// Observers

void Table::addObserver(TableObserver *observer)
{
    // An observer added twice is told twice. removeObserver removes every copy.
    m_observers.push_back(observer);
}

void Table::removeObserver(TableObserver *observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void Table::setState(TableState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notifyState();
}

// Observers may add or remove observers while being told; work on a copy.
void Table::notifyDataSet()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->dataSetChanged();
}

void Table::notifyMoved(bool centre)
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->recordMoved(centre);
}

void Table::notifyField(int fieldNo)
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->fieldChanged(fieldNo);
}

void Table::notifyUpdateRecord()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->updateRecord();
}

void Table::notifyState()
{
    for (TableObserver *o : std::vector<TableObserver *>(m_observers))
        o->stateChanged();
}

} // namespace store
