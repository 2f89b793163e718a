#pragma once

#include "exchange/ContactFields.h"

#include <istream>
#include <memory>

namespace exchange {

enum class Format { Detect, Csv, VCard };

// The reader for the stream, which it reads from the start: a file whose first line begins a
// vCard is read as vCards, anything else as text with separators. Throws vcard::FormatError for a
// stream that is neither (or not the format asked for).
std::unique_ptr<RecordSource> openSource(std::istream &in, Format format = Format::Detect);

} // namespace exchange
