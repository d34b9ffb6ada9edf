/*
 * Cuts a list of PostgreSQL URLs at each comma, then glues back the pieces that do not begin a URL
 * of their own. The rejoined URLs are trimmed and passed through sanitizePgURL.
 */
#include "base/pg_url_list.hpp"

#include <cstdlib>
#include <string_view>

#include "base/config.hpp"

namespace velmio {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool startsUrl(std::string_view piece) {
  piece = trimmed(piece);
  return piece.starts_with("postgres://") || piece.starts_with("postgresql://");
}

}  // namespace

std::vector<std::string> splitPgURLs(const std::string& list) {
  std::vector<std::string> joined;
  std::string_view rest(list);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (trimmed(piece).empty()) {
      // an empty entry ("a,,b", a trailing comma) names nothing
    } else if (joined.empty() || startsUrl(piece)) {
      // The first non-empty piece opens an entry whatever it starts with, so back() below has an
      // element.
      joined.emplace_back(piece);
    } else {
      joined.back().append(",").append(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<std::string> out;
  for (const auto& url : joined) out.push_back(sanitizePgURL(std::string(trimmed(url))));
  return out;
}

std::vector<std::string> replicaUrlsFromEnvironment() {
  const char* v = std::getenv("DATABASE_REPLICA_URLS");
  return v ? splitPgURLs(v) : std::vector<std::string>{};
}

}  // namespace velmio
