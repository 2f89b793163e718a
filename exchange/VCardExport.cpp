#include "exchange/VCardExport.h"

#include "exchange/Contact.h"
#include "exchange/VCardWriter.h"
#include "store/AddressTable.h"
#include "store/Errors.h"
#include "store/RecordBatch.h"
#include "store/Table.h"

#include <array>
#include <cstdlib>

namespace exchange {

namespace {

// Cards are gathered into pieces of about this size and handed to the sink in one write each.
constexpr std::size_t kPieceSize = std::size_t { 1 } << 20;

constexpr int kCardsBetweenProgress = 4096;

} // namespace

int exportVCards(store::Table &table, ByteSink &sink, const ExportProgress &progress)
{
    const VCardWriter writer(store::tableIdentity(table));
    const int numberNo = table.fieldByName(store::address::kNumber).fieldNo();
    std::array<int, kFieldCount> fieldNos;
    for (std::size_t i = 0; i < kFieldCount; ++i)
        fieldNos[i] = table.fieldByName(store::address::kTextFields[i]).fieldNo();

    // The cards go out in name order; the table's own order is put back afterwards.
    const std::string previousIndex = table.indexName();
    table.setIndexName(store::address::kIndexNameFirstname);
    struct RestoreOrder
    {
        store::Table &table;
        const std::string &index;
        ~RestoreOrder()
        {
            try {
                table.setIndexName(index);
            } catch (const store::Error &) {
                // An error while exporting is the one to show; the order stays as it is.
            }
        }
    } restore { table, previousIndex };

    int cards = 0;
    Fields fields;
    std::string out;
    out.reserve(kPieceSize + (std::size_t { 1 } << 16));
    table.forEachRecord([&](const store::Record &record) {
        for (std::size_t i = 0; i < kFieldCount; ++i)
            fields[i] = record[static_cast<std::size_t>(fieldNos[i])];
        const std::int64_t number
            = std::strtoll(record[static_cast<std::size_t>(numberNo)].c_str(), nullptr, 10);
        writer.append(out, number, fields);
        if (out.size() >= kPieceSize) {
            sink.write(out.data(), out.size());
            out.clear();
        }
        if (++cards % kCardsBetweenProgress == 0 && progress)
            progress(cards, cards);
    });
    sink.write(out.data(), out.size());
    return cards;
}

} // namespace exchange
