/*
 * Builds the statements that store a record from a DataFile's fields. One call of add per column
 * gives the next parameter number to the INSERT lists and the UPDATE SET list alike, so both forms
 * take the same bindings.
 */
#include "datafile/RecordWrite.h"

#include "datafile/Sqlite.h"

namespace store::recordwrite {

std::vector<int> textFields(const DataFile &file)
{
    std::vector<int> numbers;
    for (size_t i = 0; i < file.fields.size(); ++i)
        if (file.fields[i].type != FieldType::AutoInc)
            numbers.push_back(static_cast<int>(i));
    return numbers;
}

std::string sql(const DataFile &file, bool inserting, const std::vector<int> &written)
{
    std::string names, params, set;
    int p = 1;
    auto add = [&](const std::string &column) {
        names += (names.empty() ? "" : ", ") + column;
        params += (params.empty() ? "?" : ", ?") + std::to_string(p);
        set += (set.empty() ? "" : ", ") + column + " = ?" + std::to_string(p);
        ++p;
    };
    // For example, if written is {0, 2} and only field 2 has a key, then field 0 is ?1, field 2 is
    // ?2, field 2's key is ?3, and the UPDATE's rowid is ?4.
    for (int no : written)
        add(quoted(file.fields.at(static_cast<size_t>(no)).name));
    for (int no : written)
        if (file.hasKey.at(static_cast<size_t>(no)))
            add(keyColumn(file.fields[static_cast<size_t>(no)].name));
    if (inserting)
        return "INSERT INTO " + file.sqlTable() + " (" + names + ") VALUES (" + params + ")";
    return "UPDATE " + file.sqlTable() + " SET " + set + " WHERE rowid = ?" + std::to_string(p);
}

} // namespace store::recordwrite
