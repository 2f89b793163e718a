/*
 * Implements the test fixtures and file helpers. TempDirTest moves each test into a fresh
 * directory under m_base and removes it afterwards. AddressTableTest builds on it: it creates and
 * opens the address table in that directory, and offers helpers to add records and read a column
 * in the current order. Free helpers read and write whole files and run SQL on the data file the
 * way an outside program would.
 */
#include "TableFixture.h"

#include "datafile/Errors.h"
#include "table/NewAddressTable.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

void TempDirTest::SetUp()
{
    char buffer[4096];
    // Kept so TearDown can return here before deleting the scratch directory.
    m_oldDir = getcwd(buffer, sizeof buffer);
    std::string pattern = std::string(m_base) + "/kalvo-test-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory.
    m_dir = mkdtemp(pattern.data());
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
}

void TempDirTest::TearDown()
{
    ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    std::error_code error;
    // The error_code form reports a failed removal as an assertion rather than throwing.
    std::filesystem::remove_all(m_dir, error);
    ASSERT_FALSE(error) << m_dir << ": " << error.message();
}

void AddressTableTest::SetUp()
{
    // Runs first, so the table below is created inside the scratch directory.
    TempDirTest::SetUp();
    m_table.setTableName(store::address::kTableName);
    store::address::createAddressTable(m_table, store::address::kDefaultSizes);
    m_table.setIndexName(store::address::kIndexNameFirstname);
    m_table.open();
}

void AddressTableTest::add(const std::string &name, const std::string &firstname,
    const std::string &city, const std::string &postalcode)
{
    m_table.append();
    m_table.fieldByName("Name").setAsString(name);
    m_table.fieldByName("Firstname").setAsString(firstname);
    m_table.fieldByName("Postalcode").setAsString(postalcode);
    m_table.fieldByName("City").setAsString(city);
    m_table.post();
}

std::vector<std::string> AddressTableTest::column(const char *field)
{
    std::vector<std::string> values;
    int no = m_table.fieldByName(field).fieldNo();
    // Walks rows 0 to rowCount - 1 in the selected order and takes the field's column from each
    // record.
    for (int row = 0; row < m_table.rowCount(); ++row)
        values.push_back(m_table.recordAt(row)[static_cast<size_t>(no)]);
    return values;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // Truncates or creates the file, so the bytes given become its whole content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string openError(store::Table &table)
{
    try {
        table.open();
    } catch (const store::DatabaseError &e) {
        return e.what();
    }
    return "(opened)";
}

void otherProgram(const std::string &statements)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(store::address::kDataFile, &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}
