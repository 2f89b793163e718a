/*
 * Gives the ShellOpener interface its out-of-line virtual destructor.
 */
#include "platform/ShellOpener.h"

namespace platform {

ShellOpener::~ShellOpener() = default;

} // namespace platform
