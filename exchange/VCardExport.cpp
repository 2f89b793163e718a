/*
 * Writes the address table as vCards in two phases. The constructor runs on the table's thread: it
 * looks up the field numbers of the text fields, selects the name index only while the snapshot is
 * taken, and creates the writer. write() then walks the snapshot in its index order, fills one
 * Fields per record and hands it to the writer through a piece writer on the sink. exportVCards
 * runs both phases in a row.
 */
#include "exchange/VCardExport.h"

#include "datafile/AddressTable.h"
#include "datafile/Errors.h"
#include "exchange/ContactFields.h"
#include "table/FileSnapshot.h"
#include "table/RecordBatch.h"
#include "table/Table.h"
#include "vcard/VCardWriter.h"

namespace exchange {

namespace {

// Progress is reported after card 4096, 8192 and so on; an export of fewer cards gets no call.
constexpr int kCardsBetweenProgress = 4096;

// Selects the index of the cards' order for as long as it lives, then the table's own again.
class NameOrder
{
public:
    explicit NameOrder(store::Table &table) : m_table(table), m_previous(table.indexName())
    {
        table.setIndexName(store::address::kIndexNameFirstname);
    }
    ~NameOrder()
    {
        // An exception must not leave a destructor, so a failure to switch back is swallowed.
        try {
            m_table.setIndexName(m_previous);
        } catch (const store::Error &) {
            // An error while exporting is the one to show; the order stays as it is.
        }
    }
    NameOrder(const NameOrder &) = delete;
    NameOrder &operator=(const NameOrder &) = delete;

private:
    store::Table &m_table;
    const std::string m_previous;
};

} // namespace

VCardExport::VCardExport(store::Table &table)
    : m_writer(std::make_unique<vcard::VCardWriter>(store::tableIdentity(table)))
{
    for (std::size_t i = 0; i < kFieldCount; ++i)
        m_fieldNos.push_back(table.fieldByName(store::address::kTextFields[i]).fieldNo());
    // The snapshot is made while order has the name index selected; the table's own index comes
    // back when order goes out of scope at the end of the constructor.
    const NameOrder order(table);
    m_snapshot = std::make_unique<store::FileSnapshot>(table);
}

VCardExport::~VCardExport() = default;

int VCardExport::write(ByteSink &sink, const ExportProgress &progress)
{
    int cards = 0;
    Fields fields;
    PieceWriter pieces(sink);
    m_snapshot->inIndexOrder(m_fieldNos, [&](std::int64_t number, const std::string_view *values) {
        // Every field is assigned for each record, so no value of an earlier card carries over
        // into the reused fields.
        for (std::size_t i = 0; i < kFieldCount; ++i)
            fields[i].assign(values[i]);
        m_writer->append(pieces.piece(), number, fields);
        pieces.recordDone();
        if (++cards % kCardsBetweenProgress == 0 && progress)
            progress(cards, cards);
    });
    pieces.finish();
    return cards;
}

int exportVCards(store::Table &table, ByteSink &sink, const ExportProgress &progress)
{
    VCardExport job(table);
    return job.write(sink, progress);
}

} // namespace exchange
