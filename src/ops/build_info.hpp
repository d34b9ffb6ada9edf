#pragma once
// Which build this process runs, for the metrics page.

namespace velmio {

const char* buildVersion();
// The source commit the build was configured from; "unknown" outside a git checkout.
const char* buildCommit();

}  // namespace velmio
