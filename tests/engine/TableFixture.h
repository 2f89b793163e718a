#pragma once

#include "datafile/AddressTable.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

// Runs each test in a fresh, empty current directory, since the table lives below it.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Where the scratch directory is made; a test that syncs thousands of times may choose
    // memory (/dev/shm), where a sync costs nothing and the engine's calls are the same.
    const char *m_base = "/tmp";
    std::string m_dir;
    std::string m_oldDir;
};

// A created address table, open in the order "NameFirstname".
class AddressTableTest : public TempDirTest
{
protected:
    void SetUp() override;

    // Appends and posts one record: name, first name, then postal code and city.
    void add(const std::string &name, const std::string &firstname,
        const std::string &city = "Berlin", const std::string &postalcode = "10115");
    std::string current(const char *field) { return m_table.fieldByName(field).asString(); }
    // The names of every record in the selected order, read row by row.
    std::vector<std::string> column(const char *field);

    store::Table m_table;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
// Opens the table; the engine's message when that fails, "(opened)" when it does not.
std::string openError(store::Table &table);
// Runs SQL on the data file as another program would, on a connection of its own.
void otherProgram(const std::string &statements);
