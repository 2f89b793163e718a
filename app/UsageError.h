#pragma once

#include "base/Errors.h"

namespace app {

// A mistake in the arguments or a file that cannot be used: one line on stderr, exit 2.
class UsageError : public base::Error
{
public:
    using base::Error::Error;
};

} // namespace app
