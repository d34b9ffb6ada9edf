#pragma once
// Random identifiers for new rows.
#include <string>

namespace velmio {

// A random version 4 UUID in its 36-character lower-case form
// (xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx). Throws std::runtime_error only when
// the system cannot supply random bytes.
std::string newUuid();

}  // namespace velmio
