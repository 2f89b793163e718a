#pragma once

#include "base/Errors.h"

namespace platform {

// A text that should have been a number. The message names the text, so the error handler can
// show it as it is.
class ConversionError : public base::Error
{
public:
    using base::Error::Error;
};

// A file that could not be written. The message names the file and the cause.
class IoError : public base::Error
{
public:
    using base::Error::Error;
};

} // namespace platform
