#include "table/TableImpl.h"

#include "base/Utf8.h"
#include "datafile/Errors.h"
#include "datafile/Messages.h"
#include "datafile/RecordCounter.h"
#include "datafile/RecordWrite.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace store {

using base::sameName;
using base::utf8Left;

// ---------------------------------------------------------------------------------------------
// Field

std::string Field::asString() const
{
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

void Table::setTableName(const std::string &tableName)
{
    if (active())
        throw DatabaseError(messages::kOpen);
    m_tableName = tableName;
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
    if (active())
        return;
    std::vector<std::unique_ptr<Field>> fields;
    std::unique_ptr<Impl> impl = openFile(fields);
    m_impl = std::move(impl);
    m_fields = std::move(fields);
    try {
        readFirstRows();
        m_row = storedRows() == 0 ? -1 : 0;
        m_modified = false;
        m_state = TableState::Browse;
        loadCurrent();
    } catch (...) {
        // Whatever failed, the table is closed, as every control shows it.
        m_state = TableState::Inactive;
        m_impl.reset();
        m_fields.clear();
        m_order.release();
        m_orderComplete = false;
        m_orderStart = 0;
        m_rows = 0;
        m_current.clear();
        m_row = -1;
        throw;
    }
    notifyDataSet();
    notifyState();
}

void Table::close()
{
    if (!active())
        return;
    m_state = TableState::Inactive;
    std::unique_ptr<Impl> impl = std::move(m_impl);
    m_fields.clear();
    m_order.release();
    m_orderComplete = false;
    m_orderStart = 0;
    m_rows = 0;
    m_unannounced = false;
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
    if (indexName == m_indexName)
        return;
    if (!active()) {
        m_indexName = indexName;
        return;
    }
    checkBrowseMode();
    const std::int64_t current = rowRead(m_row) ? idAt(m_row) : -1;
    const IndexInfo *info = indexName.empty() ? nullptr : &m_impl->requireIndex(m_name, indexName);
    if (current >= 0 && orderArriving(info)) {
        // The current record stays current, among the rows around it in the new order; a seek
        // finds it by its keys, so one without them (another program's) waits for the order.
        Key wanted;
        Statement keys = m_impl->keysOf(*info, m_fields);
        keys.bind(1, current);
        if (keys.step())
            for (size_t i = 0; i < info->fields.size(); ++i)
                if (!keys.columnIsNull(static_cast<int>(i)))
                    wanted.emplace_back(keys.columnBytesUntilNextStep(static_cast<int>(i)));
        keys.reset();
        if (wanted.size() == info->fields.size()) {
            seekWindow(*info, wanted, current);
            m_indexName = indexName;
            loadCurrent();
            notifyDataSet();
            return;
        }
    }
    selectOrder(indexName);
    m_indexName = indexName;
    if (current >= 0) {
        const int row = rowOf(current);
        m_row = row >= 0 ? row : (m_order.empty() ? -1 : 0);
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
    return *m_fields.at(static_cast<size_t>(fieldNo));
}

Field *Table::findField(const std::string &name)
{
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
    if (f.dataType() == FieldType::AutoInc && m_state != TableState::SetKey)
        throw DatabaseError(messages::fieldReadOnly(f.fieldName()));
    // The text it holds, handed back, is no change even when it is longer than the field (as
    // another program may store it): it stays whole unless the user edits it.
    if (target[static_cast<size_t>(fieldNo)] == text)
        return;
    std::string value = f.dataType() == FieldType::String ? utf8Left(text, f.size()) : text;
    if (target[static_cast<size_t>(fieldNo)] == value)
        return;
    target[static_cast<size_t>(fieldNo)] = std::move(value);
    if (m_state != TableState::SetKey) {
        m_modified = true;
        m_changed[static_cast<size_t>(fieldNo)] = true;
        notifyField(fieldNo);
    }
}

// ---------------------------------------------------------------------------------------------
// Moving

void Table::loadCurrent()
{
    m_current.assign(m_fields.size(), std::string());
    if (m_row < 0)
        return;
    m_current = recordAt(m_row);
}

Record Table::recordAt(int row)
{
    if (!active() || row < 0 || row >= rowCount())
        return Record(m_fields.size());
    // A row past the first ones: the grid is painting, so the observers hear of a changed order
    // only at the next operation.
    if (!m_orderComplete && !rowRead(row)) {
        completeOrder(false);
        if (row >= rowCount())
            return Record(m_fields.size());
    }
    if (m_state == TableState::Insert && row == static_cast<int>(m_order.size()))
        return m_current;
    if (m_state == TableState::Edit && row == m_row)
        return m_current;
    Record record;
    readStored(idAt(row), record);
    return record;
}

bool Table::readStored(std::int64_t id, Record &record) const
{
    Statement &stmt = m_impl->readRecord;
    stmt.bind(1, id);
    record.assign(m_fields.size(), std::string());
    const bool found = stmt.step();
    if (found)
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = stmt.columnText(static_cast<int>(i));
    stmt.reset();
    return found;
}

bool Table::storedAsWritten(std::int64_t id, const std::vector<int> &fieldNos) const
{
    Record record;
    if (!readStored(id, record))
        return false;
    for (int no : fieldNos)
        if (record[static_cast<size_t>(no)] != m_current[static_cast<size_t>(no)])
            return false;
    return true;
}

int Table::rowCount() const
{
    return storedRows() + (m_state == TableState::Insert ? 1 : 0);
}

void Table::setRow(int row, bool centre)
{
    bool moved = row != m_row;
    m_row = row;
    if (moved || centre) {
        loadCurrent();
        notifyMoved(centre);
    }
}

void Table::checkBrowseMode()
{
    checkActive();
    announceOrder();
    switch (m_state) {
    case TableState::Edit:
    case TableState::Insert:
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
    if (m_orderStart > 0 && orderArriving(m_impl->index)) {
        // Rows around a record found by a seek: the first rows are a seek away too.
        seekWindow(*m_impl->index, Key(m_impl->index->fields.size()),
            std::numeric_limits<std::int64_t>::min());
        loadCurrent();
        notifyDataSet();
        return;
    }
    if (m_orderStart > 0)
        completeOrder(true);
    if (!m_order.empty())
        setRow(0, false);
}

void Table::last()
{
    checkBrowseMode();
    completeOrder(true);
    if (!m_order.empty())
        setRow(static_cast<int>(m_order.size()) - 1, false);
}

void Table::next()
{
    checkBrowseMode();
    if (m_row + 1 >= rowsReadEnd())
        completeOrder(true);
    if (m_row >= 0 && m_row + 1 < rowsReadEnd())
        setRow(m_row + 1, false);
}

void Table::prior()
{
    checkBrowseMode();
    if (m_row > 0 && !rowRead(m_row - 1))
        completeOrder(true);
    if (m_row > 0)
        setRow(m_row - 1, false);
}

void Table::moveTo(int row)
{
    checkBrowseMode();
    if (!rowRead(row))
        completeOrder(true);
    if (m_order.empty())
        return;
    setRow(std::clamp(row, m_orderStart, rowsReadEnd() - 1), false);
}

int Table::rowOf(std::int64_t number) const
{
    const size_t row = m_order.find(number);
    return row == RecordOrder::npos ? -1 : m_orderStart + static_cast<int>(row);
}

bool Table::bof() const
{
    return !active() || m_row <= 0;
}

bool Table::eof() const
{
    return !active() || m_row < 0 || m_row >= storedRows() - 1;
}

int Table::recordCount()
{
    checkActive();
    try {
        if (std::optional<std::int64_t> counted
            = recordcounter::read(m_impl->db, m_impl->file.tableName))
            return static_cast<int>(*counted);
        auto stmt = m_impl->db.prepare("SELECT count(*) FROM " + m_impl->sqlTable);
        return stmt.step() ? static_cast<int>(stmt.columnInt(0)) : -1;
    } catch (const DatabaseError &) {
        return -1;
    }
}

void Table::refresh()
{
    checkBrowseMode();
    const std::int64_t current = rowRead(m_row) ? idAt(m_row) : -1;
    int oldRow = m_row;
    // Everything read before, here or in the background, is forgotten, and nothing read before
    // this point can come back.
    Impl &impl = *m_impl;
    impl.orderCache.clear();
    if (impl.reader)
        impl.reader->clear();
    impl.changes.clear();
    impl.samples.clear();
    impl.sampled = false;
    RecordOrder keep;
    std::swap(m_order, keep);
    const bool keptComplete = m_orderComplete;
    const int keptStart = m_orderStart;
    const IndexInfo *was = impl.index;
    impl.index = nullptr;
    m_orderComplete = false;
    try {
        selectOrder(m_indexName);
    } catch (...) {
        std::swap(m_order, keep);
        m_orderComplete = keptComplete;
        m_orderStart = keptStart;
        impl.index = was;
        throw;
    }
    impl.orderCache.clear();
    const int row = current >= 0 ? rowOf(current) : -1;
    if (row >= 0)
        m_row = row;
    else
        m_row = m_order.empty()
            ? -1
            : std::min(std::max(oldRow, 0), static_cast<int>(m_order.size()) - 1);
    queueReadAhead();
    loadCurrent();
    notifyDataSet();
}

// ---------------------------------------------------------------------------------------------
// Searching

void Table::setKey()
{
    checkBrowseMode();
    m_key.assign(m_fields.size(), std::string());
    m_keyIndex.reset();
    setState(TableState::SetKey);
}

void Table::setKey(const std::string &indexName)
{
    checkBrowseMode();
    if (!indexName.empty())
        m_impl->requireIndex(m_name, indexName);
    m_key.assign(m_fields.size(), std::string());
    m_keyIndex.reset();
    if (indexName != m_indexName)
        m_keyIndex = indexName;
    setState(TableState::SetKey);
}

// Answered by a seek in the index now, rather than by the order once it is in.
void Table::seekNearest(const IndexInfo &info, const std::optional<std::string> &switchTo)
{
    Impl &impl = *m_impl;
    Key wanted;
    for (int no : info.fields)
        wanted.push_back(impl.collator.sortKey(m_key[static_cast<size_t>(no)]));
    seekWindow(info, wanted, std::numeric_limits<std::int64_t>::min());
    if (switchTo)
        m_indexName = *switchTo;
    setState(TableState::Browse);
    loadCurrent();
    notifyDataSet();
    notifyMoved(true);
}

// The search in the whole order of the index just switched to; kept: the record that was
// current (-1: none).
void Table::findAfterSwitch(const IndexInfo *info, std::int64_t kept)
{
    try {
        m_row = findInOrder(info);
    } catch (...) {
        // The index has changed all the same: the record that was current stays so.
        const int row = kept >= 0 ? rowOf(kept) : -1;
        m_row = row >= 0 ? row : (m_order.empty() ? -1 : 0);
        loadCurrent();
        notifyDataSet();
        throw;
    }
    loadCurrent();
    setState(TableState::Browse);
    notifyDataSet();
    notifyMoved(true);
}

void Table::gotoNearest()
{
    checkActive();
    if (m_state != TableState::SetKey)
        throw DatabaseError(messages::kNotSetKey);
    Impl &impl = *m_impl;
    const IndexInfo *info = impl.index;
    // A search in another index: the record found becomes current in its order, so the current
    // one is not looked for there (a seek while the order is read, a walk through it when not).
    const std::optional<std::string> switchTo = std::exchange(m_keyIndex, std::nullopt);
    std::int64_t kept = -1; // the current record, when the switch left it without a row
    if (switchTo) {
        info = switchTo->empty() ? nullptr : &impl.requireIndex(m_name, *switchTo);
        if (!orderArriving(info)) {
            kept = rowRead(m_row) ? idAt(m_row) : -1;
            selectOrder(*switchTo);
            m_indexName = *switchTo;
            m_row = -1;
        }
    }
    if ((switchTo || !m_orderComplete) && orderArriving(info)) {
        seekNearest(*info, switchTo);
        return;
    }
    if (switchTo) {
        findAfterSwitch(info, kept);
        return;
    }
    completeOrder(true);
    const int found = findInOrder(info);
    setState(TableState::Browse);
    if (found >= 0)
        setRow(found, true);
}

// The row that the search key finds in the whole order of the selected index (info), -1 when
// the order is empty. A key that is no number for the primary order leaves the key search.
int Table::findInOrder(const IndexInfo *info)
{
    Impl &impl = *m_impl;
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
        found = static_cast<int>(m_order.lowerBound(number));
    } else {
        Key wanted;
        for (int no : info->fields)
            wanted.push_back(impl.collator.sortKey(m_key[static_cast<size_t>(no)]));
        // All probes in one read transaction: each on its own would lock and unlock the file,
        // look for a hot journal and read the change counter again, about eight system calls
        // a probe, which were most of what a search cost.
        Transaction probes(impl.db, Transaction::Kind::Read);
        found = static_cast<int>(impl.lowerBound(
            m_order, wanted, std::numeric_limits<std::int64_t>::min(), impl.readKeys));
        probes.commit();
    }
    if (found >= static_cast<int>(m_order.size()))
        found = static_cast<int>(m_order.size()) - 1;
    return found;
}

// ---------------------------------------------------------------------------------------------
// Changing

void Table::append()
{
    checkBrowseMode();
    completeOrder(true);
    m_current.assign(m_fields.size(), std::string());
    m_modified = false;
    m_changed.assign(m_fields.size(), true);
    m_uncertainInsert = 0;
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
    // Another program may have changed the record since it was read: the edit starts from what
    // is stored now, and the bound controls show it.
    Record stored;
    if (!readStored(idAt(m_row), stored))
        throw DatabaseError(messages::kDeletedMeanwhile);
    const bool changed = stored != m_current;
    m_current = std::move(stored);
    m_changed.assign(m_fields.size(), false);
    m_modified = false;
    setState(TableState::Edit);
    if (changed)
        notifyField(-1);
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
    notifyUpdateRecord();
    for (const auto &f : m_fields)
        if (f->required() && f->dataType() != FieldType::AutoInc
            && m_current[static_cast<size_t>(f->fieldNo())].empty())
            throw DatabaseError(messages::fieldRequired(f->fieldName()));
    checkSameFile();

    const bool inserting = m_state == TableState::Insert;
    // A new record writes every field; a changed one only the fields this edit changed, so that
    // what another program stored in the others stays.
    std::vector<int> written;
    for (const auto &f : m_fields)
        if (f->dataType() != FieldType::AutoInc && m_changed[static_cast<size_t>(f->fieldNo())])
            written.push_back(f->fieldNo());
    Key keys(m_fields.size());
    for (int no : written)
        if (m_impl->file.hasKey[static_cast<size_t>(no)])
            keys[static_cast<size_t>(no)]
                = m_impl->collator.sortKey(m_current[static_cast<size_t>(no)]);

    std::int64_t id = postedRecord(inserting);
    if (inserting && m_uncertainInsert != 0 && storedAsWritten(m_uncertainInsert, written)) {
        // The last post stored it after all.
        finishPost(m_uncertainInsert, true, written, keys);
        return;
    }
    if (!inserting && written.empty()) {
        // Nothing to write; the record must still be there all the same.
        Record stored;
        if (!readStored(id, stored))
            throw DatabaseError(messages::kDeletedMeanwhile);
        finishPost(id, false, written, keys);
        return;
    }
    // A changed record is found in the orders it moves in while its old keys are stored.
    const std::vector<size_t> keptRows
        = inserting ? std::vector<size_t>() : m_impl->rowsInKept(id, m_fields, &written);
    id = writeRecord(inserting, id, written, keys);
    finishPost(id, inserting, written, keys, keptRows);
}

// The number of the record being posted, 0 for a new one. A post makes the order whole first,
// which may move the edited record's row: it is found again by its number.
std::int64_t Table::postedRecord(bool inserting)
{
    const std::int64_t id = inserting ? 0 : idAt(m_row);
    if (m_orderComplete)
        return id;
    completeOrder(false);
    if (!inserting
        && (m_row < 0 || m_row >= static_cast<int>(m_order.size())
            || m_order[static_cast<size_t>(m_row)] != id)) {
        m_row = rowOf(id);
        if (m_row < 0)
            throw DatabaseError(messages::kDeletedMeanwhile);
    }
    return id;
}

// The INSERT of a new record or the UPDATE of the fields written, with their sort keys, as every
// writer of records makes it; the record's number is the last parameter of the UPDATE.
std::string Table::postSql(bool inserting, const std::vector<int> &written) const
{
    return recordwrite::sql(m_impl->file, inserting, written);
}

// Stores the fields written, as a new record or into the record id, in one transaction, and
// returns the record's number.
std::int64_t Table::writeRecord(
    bool inserting, std::int64_t id, const std::vector<int> &written, const Key &keys)
{
    Impl &impl = *m_impl;
    bool wrote = false; // the statement ran: only the COMMIT was left
    try {
        Transaction transaction(impl.db);
        Statement stmt = impl.db.prepare(postSql(inserting, written));
        int p = 1;
        for (int no : written)
            stmt.bindTextOrNull(p++, m_current[static_cast<size_t>(no)]);
        for (int no : written)
            if (impl.file.hasKey[static_cast<size_t>(no)])
                stmt.bindBlob(p++, keys[static_cast<size_t>(no)]);
        if (!inserting)
            stmt.bind(p, id);
        stmt.run();
        if (inserting)
            id = impl.db.lastInsertRowid();
        else if (impl.db.changes() == 0)
            throw DatabaseError(messages::kDeletedMeanwhile);
        wrote = true;
        commitChange(transaction, id);
    } catch (const DatabaseError &) {
        // A COMMIT can fail after the change reached the file (when unlocking it, after the
        // journal is gone); what the file holds decides, and a change it holds is not repeated.
        if (!wrote)
            throw;
        bool stored = false;
        try {
            stored = storedAsWritten(id, written);
        } catch (const DatabaseError &) {
            // Unknown for now: the next post of this new record looks for it first. A changed
            // record is written again by number, which overwrites nothing else.
            if (inserting)
                m_uncertainInsert = id;
            throw;
        }
        if (!stored)
            throw;
    }
    return id;
}

// The change is in the file: whatever fails from here on, the table is in browse state on the
// stored record, and a second post has nothing left to store.
void Table::finishPost(std::int64_t id, bool inserted, const std::vector<int> &written,
    const Key &keys, const std::vector<size_t> &keptRows)
{
    m_state = TableState::Browse;
    m_modified = false;
    m_changed.clear();
    m_uncertainInsert = 0;
    std::exception_ptr failure;
    size_t at = RecordOrder::npos;
    try {
        at = placeRecord(id, inserted, written, keys, keptRows);
    } catch (...) {
        failure = std::current_exception();
        // The orders could not be brought up to date: read the one in use again, and forget
        // the others (they are read again when chosen).
        m_impl->orderCache.clear();
        try {
            m_order = m_impl->readOrder(m_impl->index, m_fields, m_order.size() + 1);
        } catch (...) {
            // Not even that: the record joins the order at the end until the next refresh.
            if (m_order.find(id) == RecordOrder::npos)
                m_order.push_back(id);
        }
    }
    if (at == RecordOrder::npos)
        at = m_order.find(id);
    m_row = at != RecordOrder::npos ? static_cast<int>(at) : m_order.empty() ? -1 : 0;
    Record posted = m_current;
    try {
        loadCurrent();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
        // What was just stored stands for the record until it can be read again.
        m_current = std::move(posted);
        for (const auto &f : m_fields)
            if (f->dataType() == FieldType::AutoInc)
                m_current[static_cast<size_t>(f->fieldNo())] = std::to_string(id);
    }
    notifyDataSet();
    notifyState();
    if (failure)
        std::rethrow_exception(failure);
}

void Table::cancel()
{
    // On a closed table there is nothing to cancel.
    std::exception_ptr failure;
    switch (m_state) {
    case TableState::Insert:
        m_state = TableState::Browse;
        m_modified = false;
        m_changed.clear();
        if (std::exchange(m_uncertainInsert, 0) != 0) {
            // A failed post may have stored the record after all: take the order from the file.
            try {
                m_impl->orderCache.clear();
                m_order = m_impl->readOrder(m_impl->index, m_fields, m_order.size() + 1);
            } catch (const DatabaseError &) {
                // The order stays as it was until the next refresh; cancelling ends all the same.
                failure = std::current_exception();
            }
        }
        m_row = m_order.empty() ? -1 : static_cast<int>(m_order.size()) - 1;
        loadCurrent();
        notifyDataSet();
        notifyState();
        break;
    case TableState::Edit:
        m_state = TableState::Browse;
        m_modified = false;
        loadCurrent();
        notifyField(-1);
        notifyState();
        break;
    case TableState::SetKey:
        setState(TableState::Browse);
        break;
    default:
        break;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Makes the order whole with the record id current; when it is gone meanwhile, the first
// record is current and the error says so.
void Table::completeOrderAt(std::int64_t id)
{
    completeOrder(false);
    if (m_row < 0 || m_row >= static_cast<int>(m_order.size())
        || m_order[static_cast<size_t>(m_row)] != id)
        m_row = rowOf(id);
    if (m_row < 0) {
        m_row = m_order.empty() ? -1 : 0;
        loadCurrent();
        notifyDataSet();
        throw DatabaseError(messages::kDeletedMeanwhile);
    }
}

void Table::deleteStored(std::int64_t id)
{
    Impl &impl = *m_impl;
    bool deleted = false; // the statement ran: only the COMMIT was left
    try {
        Transaction transaction(impl.db);
        auto stmt = impl.db.prepare("DELETE FROM " + impl.sqlTable + " WHERE rowid = ?");
        stmt.bind(1, id).run();
        deleted = true;
        commitChange(transaction, id);
    } catch (const DatabaseError &) {
        // As in post(): a COMMIT that failed after the record left the file is no failure.
        Record stored;
        if (!deleted || readStored(id, stored))
            throw;
    }
}

void Table::deleteRecord()
{
    checkActive();
    if (m_state == TableState::Insert || m_state == TableState::SetKey) {
        cancel();
        return;
    }
    if (m_order.empty())
        throw DatabaseError(messages::kEmpty);
    checkSameFile();
    Impl &impl = *m_impl;
    // The record shown, by its number: making the order whole may move its row.
    std::int64_t id = idAt(m_row);
    if (!m_orderComplete)
        completeOrderAt(id);
    // Found by the record's keys while it is still stored.
    const std::vector<size_t> keptRows = impl.rowsInKept(id, m_fields);
    deleteStored(id);
    // Removing from the orders reads nothing and cannot fail.
    impl.eraseFromKept(id, keptRows);
    m_order.erase(static_cast<size_t>(m_row));
    if (m_row >= static_cast<int>(m_order.size()))
        m_row = static_cast<int>(m_order.size()) - 1;
    m_modified = false;
    m_changed.clear();
    bool wasEditing = m_state == TableState::Edit;
    m_state = TableState::Browse;
    std::exception_ptr failure;
    try {
        loadCurrent();
    } catch (...) {
        failure = std::current_exception();
    }
    notifyDataSet();
    if (wasEditing)
        notifyState();
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Observers

void Table::addObserver(TableObserver *observer)
{
    m_observers.push_back(observer);
}

void Table::removeObserver(TableObserver *observer)
{
    m_observers.erase(
        std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void Table::setState(TableState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notifyState();
}

void Table::notifyDataSet()
{
    notifyAll(&TableObserver::dataSetChanged);
}

void Table::notifyMoved(bool centre)
{
    notifyAll(&TableObserver::recordMoved, centre);
}

void Table::notifyField(int fieldNo)
{
    notifyAll(&TableObserver::fieldChanged, fieldNo);
}

void Table::notifyUpdateRecord()
{
    notifyAll(&TableObserver::updateRecord);
}

void Table::notifyShifted(int by)
{
    notifyAll(&TableObserver::rowsShifted, by);
}

void Table::notifyState()
{
    notifyAll(&TableObserver::stateChanged);
}

} // namespace store
