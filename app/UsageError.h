#pragma once

#include <string>

namespace app {

// A mistake in the arguments or a file that cannot be used: one line on stderr, exit 2.
struct UsageError
{
    std::string message;
};

} // namespace app
