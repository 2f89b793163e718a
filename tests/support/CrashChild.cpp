// Posts records until it is killed: "+N" once the post of record N returned, "?N" before its
// deletion starts and "-N" once that returned.
#include "datafile/AddressTable.h"
#include "table/Table.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    store::Table table;
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    const std::string tag = argv[1];
    for (int i = 0;; ++i) {
        table.append();
        table.fieldByName("Name").setAsString(tag + "-" + std::to_string(i));
        table.fieldByName("Firstname").setAsString("F");
        table.fieldByName("Postalcode").setAsString("1");
        table.fieldByName("City").setAsString("C");
        table.post();
        const std::string number = table.fieldByName("Number").asString();
        std::printf("+%s\n", number.c_str());
        std::fflush(stdout);
        if (i % 7 == 0) { // deletes too, so that both kinds of transaction are cut short
            std::printf("?%s\n", number.c_str());
            std::fflush(stdout);
            table.deleteRecord();
            std::printf("-%s\n", number.c_str());
            std::fflush(stdout);
        }
    }
}
