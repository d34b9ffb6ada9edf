/*
 * Builds the array literal character by character: the items a"b and c give {"a\"b","c"}, and an
 * empty list gives {}.
 */
#include "db/sql_args.hpp"

namespace velmio {

std::string textArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace velmio
