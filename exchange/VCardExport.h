#pragma once

#include "exchange/DelimitedExport.h"

#include <memory>
#include <string>
#include <vector>

namespace store {
class FileSnapshot;
class Table;
} // namespace store

namespace vcard {
class VCardWriter;
} // namespace vcard

// The vCard export: every record of the address table, all fields, one card each. Shared by
// the window and the command line, so that both write the same bytes.
namespace exchange {

// One vCard export in its phases, for a caller that runs it on a worker: made on the table's
// thread (the table's identity, the snapshot of the file in name order), then write()
// wherever, which never touches the table. The table's selected index and current record stay
// as they were.
class VCardExport
{
public:
    explicit VCardExport(store::Table &table);
    ~VCardExport();
    VCardExport(const VCardExport &) = delete;
    VCardExport &operator=(const VCardExport &) = delete;

    // Writes a card for every record that the file held when this was made, in the order
    // "NameFirstname", to sink, and returns the number of cards. progress(cards, cards) is
    // called now and then.
    int write(ByteSink &sink, const ExportProgress &progress = {});

private:
    std::unique_ptr<vcard::VCardWriter> m_writer;
    std::vector<int> m_fieldNos;
    std::unique_ptr<store::FileSnapshot> m_snapshot;
};

// The export at once: table is open and in browse state.
int exportVCards(store::Table &table, ByteSink &sink, const ExportProgress &progress = {});

} // namespace exchange
