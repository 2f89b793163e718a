// The export's snapshot and the import's batch work on connections of their own: made from a
// table on one thread, they keep nothing of it and can be used on another, after the table is
// gone.
#include "TableFixture.h"

#include "table/FileSnapshot.h"
#include "table/RecordBatch.h"

#include <memory>
#include <thread>

using namespace store;

namespace {

// Opens a second Table on the address table, sorted by the given index and apart from the
// fixture's m_table, so that a test can destroy it while what was made from it lives on.
std::unique_ptr<Table> openAddressTable(const char *index)
{
    auto table = std::make_unique<Table>();
    table->setTableName(address::kTableName);
    table->setIndexName(index);
    table->open();
    return table;
}

TEST_F(AddressTableTest, SnapshotMadeFromTheTableIsReadOnAnotherThreadAfterTheTableIsGone)
{
    add("Zorn", "Zoe", "Ulm");
    add("Adler", "Anna", "Aue");
    add("Müller", "Max", "Bonn");
    // The fixture's table is closed first, so the table opened next is the only one open on the
    // file.
    m_table.close();
    auto table = openAddressTable(address::kIndexName);
    const int name = table->fieldByName("Name").fieldNo();
    const int city = table->fieldByName("City").fieldNo();
    auto snapshot = std::make_unique<FileSnapshot>(*table, false);
    // The table is destroyed before the worker starts, so the snapshot can use nothing of it on
    // the other thread.
    table.reset();
    std::vector<std::int64_t> order;
    std::vector<std::string> cities;
    std::thread worker([&] {
        // The records were numbered 1 Zorn, 2 Adler, 3 Müller; by name they sort Adler, Müller,
        // Zorn, which gives 2, 3, 1.
        snapshot->inIndexOrder([&](std::int64_t number) { order.push_back(number); });
        // The values arrive in the order the field numbers are asked for, so values[0] is the name
        // and values[1] the city.
        snapshot->inFileOrder({ name, city }, [&](std::int64_t, const std::string_view *values) {
            cities.push_back(std::string(values[0]) + " " + std::string(values[1]));
        });
        snapshot.reset();
    });
    worker.join();
    EXPECT_EQ(order, (std::vector<std::int64_t> { 2, 3, 1 }));
    EXPECT_EQ(cities, (std::vector<std::string> { "Zorn Ulm", "Adler Aue", "Müller Bonn" }));
}

TEST_F(AddressTableTest, BatchMadeFromTheTableIsCommittedOnAnotherThreadAfterTheTableIsGone)
{
    add("Adler", "Anna");
    m_table.close();
    auto table = openAddressTable(address::kIndexNameFirstname);
    auto batch = std::make_unique<RecordBatch>(*table);
    table.reset();
    std::thread worker([&] {
        // One slot per field of the batch, every slot left empty except name, first name, postal
        // code and city.
        std::vector<std::string> values(batch->fieldNames().size());
        values[0] = "Bauer";
        values[1] = "Ben";
        values[4] = "12345";
        values[5] = "Bonn";
        batch->insert(values);
        batch->commit();
        batch.reset();
    });
    worker.join();
    // Reopened only after the worker joined, so it reads what the batch committed.
    m_table.open();
    EXPECT_EQ(column("Name"), (std::vector<std::string> { "Adler", "Bauer" }));
    EXPECT_EQ(m_table.recordCount(), 2);
}

} // namespace
