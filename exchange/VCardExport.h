#pragma once

#include "exchange/DelimitedExport.h"

#include <string>

namespace store {
class Table;
}

// The vCard export: every record of the address table, all fields, one card each. Shared by
// the window and the command line, so that both write the same bytes.
namespace exchange {

// What the UIDs of a table's cards are made from: the data file where the table was opened,
// so that two tables never share one and the same table gives the same UIDs every time.
std::string vCardTableId(const store::Table &table);

// Writes a card for every record that table's data file holds as the export starts, in the
// order "NameFirstname", to sink, and returns the number of cards. table is open and in browse
// state; its selected index and current record stay as they were. progress(cards, cards) is called now and
// then, so that a window can repaint.
int exportVCards(store::Table &table, ByteSink &sink, const ExportProgress &progress = {});

} // namespace exchange
