#pragma once

#include "base/Errors.h"

namespace vcard {

// A file that cannot be read as contacts at all; nothing of it is imported.
class FormatError : public base::Error
{
public:
    using base::Error::Error;
};

} // namespace vcard
