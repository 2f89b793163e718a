#pragma once

#include "base/Errors.h"

namespace store {

// The engine raises the shared hierarchy; these names let engine code and its callers say
// store::DatabaseError as before.
using base::DatabaseError;
using base::Error;

} // namespace store
