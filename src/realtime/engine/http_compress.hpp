#pragma once
// Compression of long-polling responses (gzip or deflate, as Accept-Encoding allows).
#include <optional>
#include <string>
#include <string_view>

namespace velmio::rt {

// "gzip", "deflate" or empty: the encoding to use for a response, given the
// request's Accept-Encoding header. gzip is preferred at equal quality.
std::string chooseEncoding(std::string_view acceptEncoding);

// The body compressed with that encoding ("deflate" is the zlib format, as
// HTTP names it). nullopt when zlib fails.
std::optional<std::string> compressBody(std::string_view body, std::string_view encoding);

}  // namespace velmio::rt
