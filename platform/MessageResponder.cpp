/*
 * Gives the MessageResponder interface its out-of-line virtual destructor.
 */
#include "platform/MessageResponder.h"

namespace platform {

MessageResponder::~MessageResponder() = default;

} // namespace platform
