#pragma once

#include "datafile/DataFile.h"
#include "datafile/Sqlite.h"
#include "find/FindFold.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace store {

namespace findindex {
struct WalkPlace;
}

// What a find found: how many records match in all, and the first of them in the order asked
// for, each as its values in field order (the number as text).
struct FindResult
{
    std::int64_t total = 0;
    std::vector<std::vector<std::string>> records;
};

// Finds the records of which any text field contains a text, compared without case and accents
// (FindFold), over a connection of its own to an open table's data file. A text of three
// characters or more (as folded) is a lookup in the kept find text; a shorter one walks the
// order and stops at the limit.
//
// Made from plain values, it keeps nothing of the table, so that one thread at a time may use
// it anywhere.
class Finder
{
public:
    // Results come in the order of the index of that name, ties broken by number.
    Finder(const DataFile &file, const std::string &indexName);
    Finder(const Finder &) = delete;
    Finder &operator=(const Finder &) = delete;

    // Brings the kept find text up to date with what other programs and the table wrote, without
    // waiting for a lock. False when it could not be written (a read-only file, another
    // program's lock or read): find then reads the stale records themselves.
    // Stops between two batches once stop is set.
    bool refresh(const std::atomic<bool> *stop = nullptr);

    // The records that contain text, the first limit of them, brought up to date first. An
    // empty text is contained in every record.
    FindResult find(std::string_view text, int limit);
    // The same without keeping them: sink(values) for each of the first limit; returns the
    // number of all.
    template<class Sink> std::int64_t find(std::string_view text, int limit, Sink &&sink);
    // The same without counting what it need not read: returns kUncounted when more than limit
    // records match and counting them would take longer than finding the first (count tells).
    template<class Sink> std::int64_t first(std::string_view text, int limit, Sink &&sink);
    static constexpr std::int64_t kUncounted = -1;
    // How many records contain text, by what is kept now (nothing is brought up to date).
    std::int64_t count(std::string_view text);
    // From now on a find or count ends soon after cancel is set (on any thread), throwing the
    // interruption's DatabaseError (or SQLITE_BUSY, when it waited for another program's lock);
    // nullptr: never.
    void cancelWhen(const std::atomic<bool> *cancel);

private:
    using Values = std::vector<std::string>;
    using SinkCall = void (*)(void *, const Values &);
    struct Found
    {
        SinkCall call;
        void *context;
        void operator()(const Values &values) const { call(context, values); }
    };

    // How the find index is asked for a folded text of three characters or more.
    struct Lookup
    {
        std::string match; // the FTS5 query: trigrams that cover the text
        std::string text; // the text itself, which each candidate's kept text must hold
        bool exact = false; // the text is one trigram: every record the query gives holds it
        std::string from(int matchParameter, int textParameter) const;
        void bind(Statement &stmt, int matchParameter, int textParameter) const;
    };
    static Lookup lookup(const std::string &folded);

    template<class Sink> static Found found(Sink &sink);
    std::int64_t findImpl(std::string_view text, int limit, const Found &sink, bool counted);
    std::string columns(const std::string &prefix) const;
    bool contains(const std::string &folded, const std::vector<std::string> &texts) const;
    bool findStale(const std::string &folded, bool onlyMarked);
    std::string textsOf(const std::string &from, const std::string &condition) const;
    bool addMatches(const std::string &folded, Statement &rows, std::int64_t limit);
    std::int64_t firstWhileBuilt(
        const std::string &folded, int limit, const Found &sink, const findindex::WalkPlace &walk);
    std::int64_t findKept(const std::string &folded, int limit, const Found &sink, bool counted);
    std::int64_t findInRankOrder(const std::string &folded, int limit, const Found &sink,
        bool counted, const std::string &select);
    std::int64_t findShort(const std::string &folded, int limit, const Found &sink, bool stale,
        const std::string &order);
    // Through the trigram index, with the records found stale added.
    std::int64_t findByTrigrams(const std::string &folded, int limit, const Found &sink, bool stale,
        const std::string &select, const std::string &order);
    std::int64_t countKept(const std::string &folded, bool stale);
    std::int64_t findByReading(const std::string &folded, int limit, const Found &sink);
    std::int64_t countRecords();
    std::int64_t countOf(const std::string &sql, const std::string &bound);
    void readRows(Statement &stmt, const Found &sink);
    void waitWhenBusy(int milliseconds);

    const DataFile m_file;
    Connection m_db;
    FindFold m_fold;
    std::string m_orderBy;
    std::vector<int> m_textFields; // the fields whose text is searched
    bool m_ranked = false; // the kept text's ranks follow the order asked for
    const std::atomic<bool> *m_cancel = nullptr;
};

template<class Sink> Finder::Found Finder::found(Sink &sink)
{
    return Found { [](void *context, const Values &values) {
                      (*static_cast<std::remove_reference_t<Sink> *>(context))(values);
                  },
        &sink };
}

template<class Sink> std::int64_t Finder::find(std::string_view text, int limit, Sink &&sink)
{
    return findImpl(text, limit, found(sink), true);
}

template<class Sink> std::int64_t Finder::first(std::string_view text, int limit, Sink &&sink)
{
    return findImpl(text, limit, found(sink), false);
}

} // namespace store
