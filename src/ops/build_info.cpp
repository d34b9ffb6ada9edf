/*
 * Returns the version and commit texts compiled in as macros.
 */
#include "ops/build_info.hpp"

namespace velmio {

const char* buildVersion() { return VELMIO_VERSION; }
const char* buildCommit() { return VELMIO_COMMIT; }

}  // namespace velmio
