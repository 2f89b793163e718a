// How an open conflict is decided, whoever decides it: the window's "Keep mine" and "Keep the
// server's" through the engine. No server: the decision is the file's alone.
#include "TableFixture.h"

#include "cards/SyncState.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>

namespace {

using store::FieldValues;
using store::SyncState;

constexpr int kCity = 5;

class ConflictRuleTest : public AddressTableTest
{
protected:
    void SetUp() override
    {
        AddressTableTest::SetUp();
        add("Albers", "Anna", "Bonn", "53111");
        SyncState state(m_table.dataFile());
        std::optional<store::SyncedRecord> record;
        state.forEachUnsynced([&](std::int64_t number, const FieldValues &values) {
            record = store::SyncedRecord { { number, "/book/a.vcf", "\"e1\"", "a", values }, true,
                values };
        });
        ASSERT_TRUE(record);
        m_number = record->card.number;
        // As a sync leaves it: Hamburg here, Bonn on the server, the record holding Bonn.
        FieldValues base = record->current;
        base[kCity] = "Köln";
        state.begin();
        state.saveCard({ m_number, "/book/a.vcf", "\"e1\"", "a", base }, "BEGIN:VCARD\r\n");
        state.addConflict({ m_number, kCity, "Hamburg", "Bonn" });
        state.commit();
    }

    std::string city()
    {
        SyncState state(m_table.dataFile());
        return state.findByNumber(m_number)->current[kCity];
    }

    void typeCity(const std::string &value)
    {
        SyncState state(m_table.dataFile());
        FieldValues values = state.findByNumber(m_number)->current;
        values[kCity] = value;
        state.begin();
        state.updateRecord(m_number, values);
        state.commit();
    }

    std::size_t openConflicts() { return SyncState(m_table.dataFile()).conflicts().size(); }

    std::int64_t m_number = 0;
};

TEST_F(ConflictRuleTest, EachChoiceTakesItsValueWhileTheRecordHoldsTheServers)
{
    struct Case
    {
        bool keepMine;
        const char *city;
    };
    for (const Case c : { Case { true, "Hamburg" }, Case { false, "Bonn" } }) {
        SCOPED_TRACE(c.keepMine ? "keep mine" : "keep the server's");
        if (openConflicts() == 0) {
            typeCity("Bonn");
            SyncState state(m_table.dataFile());
            state.begin();
            state.addConflict({ m_number, kCity, "Hamburg", "Bonn" });
            state.commit();
        }
        carddav::decideConflict(m_table.dataFile(), m_number, kCity, c.keepMine);
        EXPECT_EQ(city(), c.city);
        EXPECT_EQ(openConflicts(), 0u);
    }
}

// A value typed after the conflict was reported is the user's latest word: neither choice made
// on the reported values overwrites it.
TEST_F(ConflictRuleTest, AValueTypedAfterTheConflictWasReportedIsNeverOverwritten)
{
    for (const bool keepMine : { true, false }) {
        SCOPED_TRACE(keepMine ? "keep mine" : "keep the server's");
        typeCity("Ulm");
        carddav::decideConflict(m_table.dataFile(), m_number, kCity, keepMine);
        EXPECT_EQ(city(), "Ulm");
        EXPECT_EQ(openConflicts(), 0u);
        SyncState state(m_table.dataFile());
        state.begin();
        state.addConflict({ m_number, kCity, "Hamburg", "Bonn" });
        state.commit();
    }
}

} // namespace
