/*
 * Keeps a table's sync state (the account, the link from each record to its server card, open
 * conflicts and cards that could not be stored) in its own tables on a connection of its own, and
 * writes records so that their sort keys stay true. The constructor reads the eleven text fields
 * from the data file and builds, once, the column lists and statements used per card. Reads join
 * the cards table to the data table by Number, so a record deleted here still shows with its card.
 * Every write must run between begin() and commit(), which requireTransaction() enforces; values
 * are checked, then bound with their Collator sort keys.
 */
#include "cards/SyncState.h"

#include "base/Utf8.h"
#include "datafile/Collator.h"
#include "datafile/Database.h"
#include "datafile/Errors.h"
#include "datafile/FileMeta.h"
#include "datafile/Messages.h"
#include "datafile/RecordWrite.h"
#include "datafile/SyncTables.h"

#include <algorithm>
#include <stdexcept>

namespace store {

namespace {

// Eleven, the size of FieldValues; every loop over a record's values and every column offset below
// is derived from it.
constexpr int kFieldCount = static_cast<int>(std::tuple_size_v<FieldValues>);

// Columns read in this order by every query of a synced card.
std::string cardColumns(const std::string &prefix)
{
    return prefix + "number, " + prefix + "href, " + prefix + "etag, " + prefix + "uid, " + prefix
        + "state";
}

// The card's state as the file names it.
const char *stateName(CardState state)
{
    return state == CardState::Minted ? "minted" : "synced";
}

} // namespace

// What keeps the records' sort keys true, and the statements used once per card.
struct SyncState::Keys
{
    // One collator for the whole state, so that keys made here match the table's indexes.
    Collator collator;
    std::vector<int> texts; // the eleven text fields' numbers in the data file
    std::vector<std::string> keys; // reused from one record to the next
    std::string baseColumns; // the eleven base columns of the card table, in field order
    std::string recordColumns; // the eleven fields of the data table, as r."Name"
    std::string synced; // the synced cards with their records, read by readSynced
    Statement insert;
    Statement update;
    Statement saveCard;
};

SyncState::SyncState(const DataFile &file) : m_file(file), m_keys(std::make_unique<Keys>())
{
    Keys &k = *m_keys;
    k.texts = recordwrite::textFields(file);
    // A file whose text fields do not come to exactly eleven is refused here, before any column
    // list is built from it.
    if (static_cast<int>(k.texts.size()) != kFieldCount)
        throw DatabaseError(messages::notOurs(file.path));
    std::string params, syncedBase;
    for (int no : k.texts) {
        const std::string name = quoted(file.fields[static_cast<size_t>(no)].name);
        k.baseColumns += ", " + name;
        syncedBase += ", c." + name;
        k.recordColumns += ", r." + name;
        params += ", ?";
    }
    // Ends in a space so that readers append their own WHERE or ORDER BY. The LEFT JOIN keeps
    // cards whose record is gone; their r.rowid is NULL and the flag reads false.
    k.synced = "SELECT " + cardColumns("c.") + syncedBase + ", r.rowid IS NOT NULL"
        + k.recordColumns + " FROM " + synctables::kCards + " AS c LEFT JOIN " + file.sqlTable()
        + " AS r ON r.rowid = c.number ";
    Database::connect(m_db, file, Database::Access::Write);
    k.insert = m_db.prepare(recordwrite::sql(file, true, k.texts));
    k.update = m_db.prepare(recordwrite::sql(file, false, k.texts));
    // Six fixed parameters (number, href, etag, uid, state, card bytes) then the eleven base
    // values as 7 to 17. On a Number already present every column but number is replaced.
    k.saveCard = m_db.prepare(std::string("INSERT INTO ") + synctables::kCards + " ("
        + cardColumns("") + ", card" + k.baseColumns + ") VALUES (?, ?, ?, ?, ?, ?" + params
        + ") ON CONFLICT (number) DO UPDATE SET href = excluded.href, etag = excluded.etag, uid "
          "= excluded.uid, state = excluded.state, card = excluded.card"
        + [&] {
              std::string set;
              for (int no : k.texts) {
                  const std::string name = quoted(file.fields[static_cast<size_t>(no)].name);
                  set += ", " + name + " = excluded." + name;
              }
              return set;
          }());
}

SyncState::~SyncState() = default;

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

void readValues(const Statement &stmt, int first, FieldValues &values)
{
    for (int i = 0; i < kFieldCount; ++i)
        values[static_cast<size_t>(i)] = stmt.columnText(first + i);
}

// A row of cardColumns, the base columns, whether the record exists and its fields.
void readSynced(const Statement &stmt, SyncedRecord &record)
{
    // Column layout with eleven fields: 0 to 4 the card, 5 to 15 the base values, 16 the exists
    // flag, 17 to 27 the record's current values.
    record.card.number = stmt.columnInt(0);
    record.card.href = stmt.columnText(1);
    record.card.etag = stmt.columnText(2);
    record.card.uid = stmt.columnText(3);
    record.card.state = stmt.columnText(4) == "minted" ? CardState::Minted : CardState::Synced;
    readValues(stmt, 5, record.card.base);
    record.exists = stmt.columnInt(5 + kFieldCount) != 0;
    readValues(stmt, 6 + kFieldCount, record.current);
}

// Only the first row is read; a NULL-free href or a Number matches at most one card when the cards
// table keeps them distinct.
std::optional<SyncedRecord> readOneSynced(Statement &find)
{
    if (!find.step())
        return std::nullopt;
    SyncedRecord record;
    readSynced(find, record);
    return record;
}

} // namespace

std::optional<SyncAccount> SyncState::account()
{
    Statement read = m_db.prepare(std::string("SELECT url, user, address_book, password_command, "
                                              "sync_token FROM ")
        + synctables::kAccount + " WHERE id = 1");
    if (!read.step())
        return std::nullopt;
    // The account lives in the single row with id 1, the one saveAccount writes.
    return SyncAccount { read.columnText(0), read.columnText(1), read.columnText(2),
        read.columnText(3), read.columnText(4) };
}

bool SyncState::hasSyncedCards()
{
    // step() is true as soon as one row exists.
    return m_db.prepare(std::string("SELECT 1 FROM ") + synctables::kCards + " LIMIT 1").step();
}

std::optional<int> SyncState::syncEvery()
{
    const std::optional<std::string> stored = FileMeta(m_db).read(FileMeta::kSyncEvery);
    if (!stored)
        return std::nullopt;
    // Another program may have written anything there: what is no count of minutes is unset.
    const std::string &value = *stored;
    // Six digits at most keep std::stoi within int, so a stored 999999 still parses and 1000000
    // reads as unset.
    if (value.empty() || value.size() > 6
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(value);
}

void SyncState::forEachSynced(const std::function<void(const SyncedRecord &)> &sink)
{
    Statement all = m_db.prepare(m_keys->synced + "ORDER BY c.number");
    SyncedRecord record;
    // The same record is overwritten for each row, so a sink that keeps one must copy it.
    while (all.step()) {
        readSynced(all, record);
        sink(record);
    }
}

void SyncState::forEachUnsynced(const std::function<void(std::int64_t, const FieldValues &)> &sink)
{
    // Records with no row in the cards table, column 0 their Number and the eleven values from
    // column 1.
    Statement all = m_db.prepare("SELECT r.rowid" + m_keys->recordColumns + " FROM "
        + m_file.sqlTable() + " AS r WHERE NOT EXISTS (SELECT 1 FROM " + synctables::kCards
        + " WHERE number = r.rowid) ORDER BY r.rowid");
    FieldValues values;
    while (all.step()) {
        readValues(all, 1, values);
        sink(all.columnInt(0), values);
    }
}

std::optional<SyncedRecord> SyncState::findByHref(const std::string &href)
{
    Statement find = m_db.prepare(m_keys->synced + "WHERE c.href = ?");
    find.bindTextOrNull(1, href);
    return readOneSynced(find);
}

std::optional<SyncedRecord> SyncState::findByNumber(std::int64_t number)
{
    Statement find = m_db.prepare(m_keys->synced + "WHERE c.number = ?");
    find.bind(1, number);
    return readOneSynced(find);
}

std::string SyncState::keptCard(std::int64_t number)
{
    Statement read
        = m_db.prepare(std::string("SELECT card FROM ") + synctables::kCards + " WHERE number = ?");
    read.bind(1, number);
    // The bytes are copied before the statement goes, since they stay valid only until the next
    // step. A card stored with no bytes and no card at all both give an empty string.
    return read.step() ? std::string(read.columnBytesUntilNextStep(0)) : std::string();
}

std::vector<SyncConflict> SyncState::conflicts()
{
    Statement read = m_db.prepare(
        std::string("SELECT number, field, here, server FROM ") + synctables::kConflicts);
    std::vector<SyncConflict> found;
    while (read.step()) {
        // Conflicts are stored by field name and matched back to a place in FieldValues.
        const int field = fieldIndex(read.columnText(1));
        // A row of a field that the table does not have is none of ours.
        if (field >= 0)
            found.push_back({ read.columnInt(0), field, read.columnText(2), read.columnText(3) });
    }
    // Sorted by Number and then by field place, not by the stored names, so a record's conflicts
    // come in table order.
    std::sort(found.begin(), found.end(), [](const SyncConflict &a, const SyncConflict &b) {
        return a.number != b.number ? a.number < b.number : a.field < b.field;
    });
    return found;
}

namespace {

UnstoredCard readUnstored(const Statement &stmt)
{
    return { stmt.columnText(0), stmt.columnText(1), stmt.columnText(2), stmt.columnText(3) };
}

} // namespace

std::vector<UnstoredCard> SyncState::unstoredCards()
{
    Statement read = m_db.prepare(std::string("SELECT href, etag, name, reason FROM ")
        + synctables::kUnstored + " ORDER BY href");
    std::vector<UnstoredCard> found;
    while (read.step())
        found.push_back(readUnstored(read));
    return found;
}

std::optional<UnstoredCard> SyncState::findUnstored(const std::string &href)
{
    Statement read = m_db.prepare(std::string("SELECT href, etag, name, reason FROM ")
        + synctables::kUnstored + " WHERE href = ?");
    read.bindTextOrNull(1, href);
    if (!read.step())
        return std::nullopt;
    return readUnstored(read);
}

// ---------------------------------------------------------------------------------------------
// The transaction

void SyncState::begin()
{
    // Only one transaction at a time; nesting is refused rather than joined.
    if (m_transaction)
        throw std::logic_error("SyncState::begin: a transaction is open already");
    m_transaction.emplace(m_db);
}

void SyncState::commit()
{
    requireTransaction();
    try {
        // Whether commit succeeds or throws, m_transaction ends empty, so begin() can be called
        // again.
        m_transaction->commit();
    } catch (...) {
        // The guard rolls back whatever of the transaction is still open.
        m_transaction.reset();
        throw;
    }
    m_transaction.reset();
}

void SyncState::rollback()
{
    // Resetting the guard rolls back what is open; with none open it does nothing.
    m_transaction.reset();
}

void SyncState::requireTransaction() const
{
    if (!m_transaction)
        throw std::logic_error("SyncState: a change outside begin() and commit()");
}

// ---------------------------------------------------------------------------------------------
// Writing

void SyncState::saveAccount(const SyncAccount &account)
{
    requireTransaction();
    // Always row 1, so a second account replaces the first.
    m_db.prepare(std::string("INSERT OR REPLACE INTO ") + synctables::kAccount
            + " (id, url, user, address_book, password_command, sync_token) VALUES (1, ?, ?, ?, ?, "
              "?)")
        .bindTextOrNull(1, account.url)
        .bindTextOrNull(2, account.user)
        .bindTextOrNull(3, account.addressBook)
        .bindTextOrNull(4, account.passwordCommand)
        .bindTextOrNull(5, account.syncToken)
        .run();
}

void SyncState::saveToken(const std::string &token)
{
    requireTransaction();
    m_db.prepare(std::string("UPDATE ") + synctables::kAccount + " SET sync_token = ? WHERE id = 1")
        .bindTextOrNull(1, token)
        .run();
    // No row changed means no account row exists; the token is not stored on its own.
    if (m_db.changes() == 0)
        throw std::logic_error("SyncState::saveToken: no account");
}

void SyncState::saveSyncEvery(int minutes)
{
    requireTransaction();
    if (minutes < 0)
        throw std::logic_error("SyncState::saveSyncEvery: a negative interval");
    FileMeta(m_db).write(FileMeta::kSyncEvery, std::to_string(minutes));
}

void SyncState::forget()
{
    requireTransaction();
    // Clears the four sync tables and the sync interval; the data table and its records are not
    // touched.
    for (const char *table :
        { synctables::kAccount, synctables::kCards, synctables::kConflicts, synctables::kUnstored })
        m_db.exec(std::string("DELETE FROM ") + table);
    FileMeta(m_db).erase(FileMeta::kSyncEvery);
}

// The last guard before a record is written: what the engine must have refused already.
void SyncState::checkValues(const FieldValues &values) const
{
    for (int i = 0; i < kFieldCount; ++i) {
        const FieldDef &f
            = m_file.fields[static_cast<size_t>(m_keys->texts[static_cast<size_t>(i)])];
        const std::string &value = values[static_cast<size_t>(i)];
        // Required fields may not be empty; length is compared in the units base::utf8Length
        // counts, against the field's size.
        if (f.required && value.empty())
            throw DatabaseError(messages::fieldRequired(f.name));
        if (base::utf8Length(value) > f.size)
            throw DatabaseError(messages::valueTooLong(f.name, f.size));
    }
}

// The values and their sort keys, as recordwrite::sql numbers them; returns the next parameter.
int SyncState::bindRecord(Statement &stmt, const FieldValues &values)
{
    Keys &k = *m_keys;
    // keys is kept across calls so its strings reuse their memory.
    k.keys.resize(values.size());
    int p = 1;
    for (const std::string &value : values)
        stmt.bindTextOrNull(p++, value);
    // A sort key is bound only for fields the file keeps a key for, in field order after the
    // eleven values. With three keyed fields the keys take 12 to 14 and 15 is returned.
    for (int i = 0; i < kFieldCount; ++i)
        if (m_file.hasKey[static_cast<size_t>(k.texts[static_cast<size_t>(i)])]) {
            k.collator.sortKey(values[static_cast<size_t>(i)], k.keys[static_cast<size_t>(i)]);
            stmt.bindBlob(p++, k.keys[static_cast<size_t>(i)]);
        }
    return p;
}

std::int64_t SyncState::insertRecord(const FieldValues &values)
{
    requireTransaction();
    checkValues(values);
    Statement &insert = m_keys->insert;
    // The insert statement is prepared once and reused; bindRecord rebinds every parameter it
    // numbers.
    bindRecord(insert, values);
    insert.run();
    return m_db.lastInsertRowid();
}

void SyncState::updateRecord(std::int64_t number, const FieldValues &values)
{
    requireTransaction();
    checkValues(values);
    Statement &update = m_keys->update;
    // The Number is bound at the parameter after the values and keys, as recordwrite::sql numbers
    // the update.
    update.bind(bindRecord(update, values), number);
    update.run();
    // No row changed means the record was deleted since it was read.
    if (m_db.changes() == 0)
        throw DatabaseError(messages::kDeletedMeanwhile);
}

void SyncState::deleteRecord(std::int64_t number)
{
    requireTransaction();
    // The card row stays; forEachSynced then reports the record with exists false until dropCard
    // removes it.
    m_db.prepare("DELETE FROM " + m_file.sqlTable() + " WHERE rowid = ?").bind(1, number).run();
}

void SyncState::saveCard(const SyncedCard &card, const std::string &bytes)
{
    requireTransaction();
    Statement &save = m_keys->saveCard;
    // Numbering matches the statement built in the constructor: 1 to 6 fixed, base values from 7.
    save.bind(1, card.number)
        .bindTextOrNull(2, card.href)
        .bindTextOrNull(3, card.etag)
        .bindTextOrNull(4, card.uid)
        .bindTextOrNull(5, stateName(card.state))
        .bindBlob(6, bytes);
    for (int i = 0; i < kFieldCount; ++i)
        save.bindTextOrNull(7 + i, card.base[static_cast<size_t>(i)]);
    save.run();
}

void SyncState::dropCard(std::int64_t number)
{
    requireTransaction();
    m_db.prepare(std::string("DELETE FROM ") + synctables::kCards + " WHERE number = ?")
        .bind(1, number)
        .run();
}

void SyncState::addConflict(const SyncConflict &conflict)
{
    requireTransaction();
    // Fields are stored by name; fieldName throws out_of_range for a place outside 0 to 10, before
    // anything is written.
    m_db.prepare(std::string("INSERT OR REPLACE INTO ") + synctables::kConflicts
            + " (number, field, here, server) VALUES (?, ?, ?, ?)")
        .bind(1, conflict.number)
        .bindTextOrNull(2, fieldName(conflict.field))
        .bindTextOrNull(3, conflict.local)
        .bindTextOrNull(4, conflict.server)
        .run();
}

void SyncState::dropConflict(std::int64_t number, int field)
{
    requireTransaction();
    m_db.prepare(std::string("DELETE FROM ") + synctables::kConflicts
            + " WHERE number = ? AND field = ?")
        .bind(1, number)
        .bindTextOrNull(2, fieldName(field))
        .run();
}

void SyncState::dropConflicts(std::int64_t number)
{
    requireTransaction();
    m_db.prepare(std::string("DELETE FROM ") + synctables::kConflicts + " WHERE number = ?")
        .bind(1, number)
        .run();
}

void SyncState::saveUnstored(const UnstoredCard &card)
{
    requireTransaction();
    m_db.prepare(std::string("INSERT OR REPLACE INTO ") + synctables::kUnstored
            + " (href, etag, name, reason) VALUES (?, ?, ?, ?)")
        .bindTextOrNull(1, card.href)
        .bindTextOrNull(2, card.etag)
        .bindTextOrNull(3, card.name)
        .bindTextOrNull(4, card.reason)
        .run();
}

void SyncState::dropUnstored(const std::string &href)
{
    requireTransaction();
    m_db.prepare(std::string("DELETE FROM ") + synctables::kUnstored + " WHERE href = ?")
        .bindTextOrNull(1, href)
        .run();
}

// ---------------------------------------------------------------------------------------------
// Fields by their place in FieldValues

const std::string &SyncState::fieldName(int field) const
{
    if (field < 0 || field >= kFieldCount)
        throw std::out_of_range("SyncState: no field " + std::to_string(field));
    // Maps a place in FieldValues through texts to the file's own field list.
    return m_file.fields[static_cast<size_t>(m_keys->texts[static_cast<size_t>(field)])].name;
}

int SyncState::fieldIndex(const std::string &name) const
{
    // A linear search by exact, case-sensitive comparison; -1 when no text field has that name.
    for (int i = 0; i < kFieldCount; ++i)
        if (fieldName(i) == name)
            return i;
    return -1;
}

} // namespace store
