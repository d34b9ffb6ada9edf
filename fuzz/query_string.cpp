// The query string: lookups agree with each other, and every list of pairs
// written with full percent-encoding reads back exactly.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "routing/http_types.hpp"

using namespace velmio;

namespace {

std::string percentEncode(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string name(in.text());
  const std::string_view raw = in.rest();

  // A query as received: the three lookups must tell the same story.
  Request req;
  req.query = std::string(raw);
  const auto values = queryValues(raw, name);
  FUZZ_CHECK(req.hasQueryParam(name) == !values.empty());
  FUZZ_CHECK(req.queryParam(name) == (values.empty() ? std::string() : values.front()));
  const std::string loose = queryUnescape(raw);
  FUZZ_CHECK(loose.size() <= raw.size());
  FUZZ_CHECK(queryUnescape(percentEncode(raw)) == raw);

  // The same bytes cut into pairs and fully escaped: every value comes back,
  // in order, under its own name.
  std::vector<std::pair<std::string, std::string>> pairs;
  fuzz::Input cut(data, size);
  // Sixteen pairs are plenty to mix repeated, empty and odd names; each
  // name is looked up once, so a run costs a few passes over the query.
  while (!cut.empty() && pairs.size() < 16) {
    std::string k(cut.take(cut.byte() % 4));
    std::string v(cut.text());
    pairs.emplace_back(std::move(k), std::move(v));
  }
  std::string query;
  for (const auto& [k, v] : pairs) {
    if (!query.empty()) query += '&';
    query += percentEncode(k) + "=" + percentEncode(v);
  }
  std::vector<std::string_view> looked;
  for (const auto& [k, v] : pairs) {
    if (std::find(looked.begin(), looked.end(), k) != looked.end()) continue;
    looked.push_back(k);
    std::vector<std::string> expected;
    for (const auto& [k2, v2] : pairs)
      if (k2 == k) expected.push_back(v2);
    FUZZ_CHECK(queryValues(query, k) == expected);
  }
  return 0;
}
