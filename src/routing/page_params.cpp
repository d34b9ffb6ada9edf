/*
 * Checks limit, then before, and returns the message for the first bad one in place of the
 * parameters; an absent parameter leaves its field unset.
 */
#include "routing/page_params.hpp"

#include <charconv>

namespace velmio {

std::variant<PageParams, std::string> pageParams(const Request& req) {
  PageParams out;
  if (req.hasQueryParam("limit")) {
    const std::string text = req.queryParam("limit");
    std::int64_t n = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, n);
    // Reaching the end refuses "10x", and ec refuses a number too large for 64 bits, so n is
    // compared only after a full parse.
    const bool digits = !text.empty() && text.front() != '-' && ec == std::errc() && stop == end;
    if (!digits || n < 1 || n > kMaxPageLimit)
      return "limit deve ser um numero inteiro de 1 a " + std::to_string(kMaxPageLimit) + ".";
    out.limit = n;
  }
  if (req.hasQueryParam("before")) {
    std::string id = req.queryParam("before");
    if (id.empty()) return std::string("before deve ser o id do ultimo elemento ja recebido.");
    out.before = std::move(id);
  }
  return out;
}

}  // namespace velmio
