#include "table/NewAddressTable.h"

#include "table/Table.h"

#include <sys/stat.h>

namespace store::address {

void createAddressTable(Table &table, const Sizes &sizes)
{
    // An existing directory, or one that cannot be made, does not stop this here: creating the
    // table reports the latter.
    ::mkdir(kDirectory, 0777);

    FieldDefs &fields = table.fieldDefs();
    fields.clear();
    fields.add(kNumber, FieldType::AutoInc, 0, false);
    for (size_t i = 0; i < kFields.size(); ++i)
        fields.add(kFields[i].name, FieldType::String, sizes[i], kFields[i].required);

    IndexDefs &indexes = table.indexDefs();
    indexes.clear();
    indexes.add(kIndexNumber, kNumber, ixPrimary | ixUnique);
    indexes.add(kIndexNameFirstname, "Name;Firstname", ixNone);
    indexes.add(kIndexName, kName, ixNone);
    indexes.add(kIndexFirstname, kFirstname, ixNone);
    indexes.add(kIndexCity, kCity, ixNone);

    table.createTable();
}

} // namespace store::address
