/*
 * Header lookups scan the list front to back and compare names through sameName, so the first
 * match wins and order is kept. Query lookups keep no parsed form: each call walks the raw query
 * again through forEachPair, which splits it, decodes one pair at a time and stops once the
 * visitor returns false. Decoding is strict there, while queryUnescape keeps a bad escape as text.
 */
#include "routing/http_types.hpp"

#include <algorithm>
#include <optional>

#include "text/hex_digit.hpp"

namespace velmio {

namespace {

// Folds ASCII letters only, so the locale has no say. The size test comes first because this form
// of std::equal reads as many characters from b as a has.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Percent-decodes a query component. With strict set, a '%' not followed by
// two hex digits makes the whole component invalid (nullopt); otherwise it is
// kept as written.
std::optional<std::string> unescape(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape cut off by the end of the text counts as a bad one: for "%4", lo is -1.
      const int hi = i + 1 < s.size() ? hexDigitValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (strict) return std::nullopt;
        out.push_back(c);
        // Only the '%' is used up here; what follows it is read again as ordinary text, so "%+"
        // becomes "% ".
        continue;
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The index then moves to the second digit and
      // the loop steps past it.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Calls visit(key, value) for each well-formed pair of the query, in order.
// A pair holding a ';' or a bad escape is skipped, as are empty pairs.
template <class Visit>
void forEachPair(std::string_view query, Visit&& visit) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The query moves on before any of the skips below, so a skipped pair cannot be met again and
    // the loop ends.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    // Only the first '=' splits: "a=b=c" has the value "b=c", and a bare "a" has an empty one.
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto key = unescape(rawKey, true);
    if (!key) continue;
    auto value = unescape(rawValue, true);
    if (!value) continue;
    if (!visit(*key, *value)) return;
  }
}

}  // namespace

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

// The views point into this request's headers and hold only while those stay unchanged.
std::vector<std::string_view> Request::headerValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) out.push_back(v);
  return out;
}

std::string Request::queryParam(std::string_view name) const {
  std::string found;
  forEachPair(query, [&](std::string& key, std::string& value) {
    if (key != name) return true;
    found = std::move(value);
    return false;
  });
  return found;
}

// A pair that forEachPair skips counts as absent: "limit=%zz" does not name limit.
bool Request::hasQueryParam(std::string_view name) const {
  bool found = false;
  forEachPair(query, [&](std::string& key, std::string&) {
    found = key == name;
    return !found;
  });
  return found;
}

void Reply::setHeader(std::string_view name, std::string value) {
  // Removing the old lines first means the new one goes to the end of the list, not to the place
  // of the one it replaces.
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void Reply::addHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

// The pointer is good until the headers next change; nullptr means no such header.
const std::string* Reply::findHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return &v;
  return nullptr;
}

// Without strict, unescape has no path that returns nullopt, so the result can be dereferenced
// unchecked.
std::string queryUnescape(std::string_view s) { return *unescape(s, false); }

std::vector<std::string> queryValues(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  forEachPair(query, [&](std::string& key, std::string& value) {
    if (key == name) values.push_back(std::move(value));
    return true;
  });
  return values;
}

}  // namespace velmio
