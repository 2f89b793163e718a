/*
 * Table-driven check of a three-way field merge: each case pairs a common base, the local record
 * ("here") and the server copy with the merged values, conflicting field indices and change flags
 * it expects. The loop builds one FieldMerge per case and compares its four result members against
 * the row.
 */
#include "sync/FieldMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using carddav::FieldMerge;
using store::FieldValues;

// One record of three fields that matter (Name, Firstname, City), the rest empty on every side.
FieldValues record(const std::string &name, const std::string &firstname, const std::string &city)
{
    // Fields not assigned below keep their default value, so they match on all three sides and
    // never take part in a merge.
    FieldValues values;
    values[0] = name;
    values[1] = firstname;
    values[5] = city;
    return values;
}

struct Case
{
    const char *what;
    FieldValues base, here, server;
    FieldValues merged;
    // Expected conflict indices in ascending order, e.g. { 0, 5 } when Name and City both clash.
    std::vector<int> conflicts;
    // True exactly when merged differs from here; in "two conflicts" the server's Maier/Esslingen
    // replaces Meier/Ulm locally.
    bool changesRecord;
    // True exactly when merged differs from server; in "a conflict beside a change here only" the
    // local Meier must be sent up.
    bool changesServer;
};

TEST(FieldMergeTest, TakesEachFieldFromTheSideThatChangedIt)
{
    const FieldValues base = record("Müller", "Hans", "Stuttgart");
    // Conflict rows expect the server's value to win while still reporting the field index.
    const Case cases[] = {
        { "nothing changed", base, base, base, base, {}, false, false },
        { "changed here only", base, record("Müller", "Hans", "Ulm"), base,
            record("Müller", "Hans", "Ulm"), {}, false, true },
        { "changed on the server only", base, base, record("Müller", "Hans", "Ulm"),
            record("Müller", "Hans", "Ulm"), {}, true, false },
        { "different fields on each side", base, record("Müller", "Hänschen", "Stuttgart"),
            record("Müller", "Hans", "Ulm"), record("Müller", "Hänschen", "Ulm"), {}, true, true },
        { "the same change on both sides", base, record("Müller", "Hans", "Ulm"),
            record("Müller", "Hans", "Ulm"), record("Müller", "Hans", "Ulm"), {}, false, false },
        { "different changes of one field: the server's, and a conflict", base,
            record("Müller", "Hans", "Ulm"), record("Müller", "Hans", "Esslingen"),
            record("Müller", "Hans", "Esslingen"), { 5 }, true, false },
        { "emptied here, changed there: a conflict", base, record("Müller", "Hans", ""),
            record("Müller", "Hans", "Ulm"), record("Müller", "Hans", "Ulm"), { 5 }, true, false },
        { "emptied on the server only", base, base, record("Müller", "Hans", ""),
            record("Müller", "Hans", ""), {}, true, false },
        { "a conflict beside a change here only", base, record("Meier", "Hans", "Ulm"),
            record("Müller", "Hans", "Esslingen"), record("Meier", "Hans", "Esslingen"), { 5 },
            true, true },
        { "two conflicts", base, record("Meier", "Hans", "Ulm"),
            record("Maier", "Hans", "Esslingen"), record("Maier", "Hans", "Esslingen"), { 0, 5 },
            true, false },
    };
    for (const Case &c : cases) {
        // Labels any failure below with the case's description.
        SCOPED_TRACE(c.what);
        const FieldMerge merge(c.base, c.here, c.server);
        EXPECT_EQ(merge.merged, c.merged);
        EXPECT_EQ(merge.conflicts, c.conflicts);
        EXPECT_EQ(merge.changesRecord, c.changesRecord);
        EXPECT_EQ(merge.changesServer, c.changesServer);
    }
}

} // namespace
