// A damaged data file is refused or read, never changed, and never crashes the engine. Each
// input patches bytes of a real table file: pairs of a 16-bit offset and a byte.
#include "FuzzAssert.h"
#include "datafile/AddressTable.h"
#include "datafile/Errors.h"
#include "table/NewAddressTable.h"
#include "table/Table.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string g_original;

std::string readAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const char *path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/kalvo-fuzz-XXXXXX";
    fuzz_assert(mkdtemp(pattern) && chdir(pattern) == 0);
    store::Table table;
    table.setTableName(store::address::kTableName);
    store::address::createAddressTable(table, store::address::kDefaultSizes);
    table.open();
    const char *names[] = { "Müller", "Adler", "de Vries", "Bauer" };
    for (const char *name : names) {
        table.append();
        table.fieldByName("Name").setAsString(name);
        table.fieldByName("Firstname").setAsString("Eva");
        table.fieldByName("Postalcode").setAsString("12345");
        table.fieldByName("City").setAsString("Köln");
        table.post();
    }
    table.close();
    g_original = readAll(store::address::kDataFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes = g_original;
    if (size % 3 == 1 && size < 64) // now and then a file of the input's bytes alone
        bytes.assign(reinterpret_cast<const char *>(data), size);
    else
        for (size_t i = 0; i + 2 < size; i += 3) {
            const size_t offset = (size_t(data[i]) << 8 | data[i + 1]) % bytes.size();
            bytes[offset] = static_cast<char>(data[i + 2]);
        }
    unlink("mvkdata/Kalvo2.db-journal");
    writeAll(store::address::kDataFile, bytes);

    store::Table table;
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.setBusyTimeout(0);
    bool opened = false;
    try {
        table.open();
        opened = true;
        for (int row = 0; row < table.rowCount(); ++row)
            table.recordAt(row);
        table.setIndexName("City");
        table.setKey();
        table.fieldByName("City").setAsString("K");
        table.gotoNearest();
    } catch (const store::DatabaseError &) { }
    table.close();
    // A file the engine refused is left exactly as it was.
    fuzz_assert(opened || readAll(store::address::kDataFile) == bytes);
    return 0;
}
