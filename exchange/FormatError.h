#pragma once

#include "base/Errors.h"

namespace exchange {

// A file that cannot be read as contacts at all; nothing of it is imported.
class FormatError : public base::Error
{
public:
    using base::Error::Error;
};

} // namespace exchange
