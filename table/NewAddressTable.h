#pragma once

#include "datafile/AddressTable.h"

namespace store {

class Table;

namespace address {

// Makes the data directory, defines the twelve fields and five indexes on the closed table and
// creates it, replacing an earlier table of the same name. The table is left closed.
void createAddressTable(Table &table, const Sizes &sizes);

} // namespace address
} // namespace store
