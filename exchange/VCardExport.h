#pragma once

#include "exchange/DelimitedExport.h"

#include <string>

namespace store {
class Table;
}

// The vCard export: every record of the address table, all fields, one card each. Shared by
// the window and the command line, so that both write the same bytes.
namespace exchange {

// Writes a card for every record that table's data file holds as the export starts, in the
// order "NameFirstname", to sink, and returns the number of cards. table is open and in browse
// state; its selected index and current record stay as they were. progress(cards, cards) is called
// now and then, so that a window can repaint.
int exportVCards(store::Table &table, ByteSink &sink, const ExportProgress &progress = {});

} // namespace exchange
