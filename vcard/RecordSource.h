#pragma once

#include "vcard/Contact.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vcard {

// The records of one file, read one at a time. Readers know formats, not tables: what becomes
// of a record (checked, stored, skipped) is the importer's concern.
class RecordSource
{
public:
    virtual ~RecordSource() = default;

    // The next record, or one that could not be read (its problem set); false at the end.
    virtual bool next(SourceRecord &record) = 0;
    // What the summary of an import should mention about the file as a whole.
    virtual std::vector<std::string> notes() const { return {}; }
    // How far the reading has got, for progress.
    virtual std::uint64_t bytesRead() const = 0;
};

// A line of either format is never longer than a record's eleven fields can be; a longer one is
// cut and its record skipped, so that no input takes more memory than this.
inline constexpr std::size_t kMaxLine = std::size_t { 1 } << 20;

} // namespace vcard
