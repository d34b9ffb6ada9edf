/*
 * Writes a Json tree as text and implements the lookups that need more than a std::get. Both
 * toJson and appendJson enter appendValue, which visits the variant with ValueWriter; lists and
 * objects call appendValue again for their children, so stack use grows with nesting. Everything
 * is appended to one shared string, and a non-finite double makes each level return false at once,
 * leaving the partial text behind. Strings and keys go through appendJsonString, doubles through
 * appendNumber.
 */
#include "json/json.hpp"

#include "text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace velmio {

namespace {

// One shared null, so that operator[] can return a reference even when there is no such member.
const Json kNullJson;

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go out as they are: printable ASCII other than '"', '\\', '<',
// '>' and '&'. Everything else takes the slow path.
struct SafeTable {
  bool safe[256] = {};
  constexpr SafeTable() {
    // Control characters below 0x20 stay false, as do all bytes from 0x80 up, which need the UTF-8
    // check.
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<unsigned char>('"')] = false;
    safe[static_cast<unsigned char>('\\')] = false;
    safe[static_cast<unsigned char>('<')] = false;
    safe[static_cast<unsigned char>('>')] = false;
    safe[static_cast<unsigned char>('&')] = false;
  }
};
constexpr SafeTable kSafe;

void appendUnicodeEscape(std::string& out, unsigned code) {
  char buf[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                 kHex[code & 0xF]};
  out.append(buf, 6);
}

// Length of the valid UTF-8 sequence starting at s[i] (lead byte >= 0x80),
// or 0 when the byte at i does not start one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // A smaller second byte after 0xE0 would encode a character that fits in two bytes; 0xF0 has
    // the same rule below with 0x90.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    if (b(i + 1) < lo || b(i + 1) > hi || !cont(i + 2)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    // Keeps the result at or below U+10FFFF, the last code point.
    if (c == 0xF4) hi = 0x8F;
    if (b(i + 1) < lo || b(i + 1) > hi || !cont(i + 2) || !cont(i + 3)) return 0;
    return 4;
  }
  return 0;
}

bool appendValue(std::string& out, const Json& v);

template <class Members>
bool appendMembers(std::string& out, const Members& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, key);
    out.push_back(':');
    if (!appendValue(out, value)) return false;
  }
  out.push_back('}');
  return true;
}

struct ValueWriter {
  std::string& out;
  bool operator()(std::nullptr_t) const {
    out.append("null", 4);
    return true;
  }
  bool operator()(bool b) const {
    if (b)
      out.append("true", 4);
    else
      out.append("false", 5);
    return true;
  }
  bool operator()(std::int64_t i) const {
    // The longest value, the minimum int64, takes 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, res.ptr);
    return true;
  }
  bool operator()(double d) const { return appendNumber(out, d); }
  bool operator()(const RawNumber& n) const {
    out.append(n.text);
    return true;
  }
  bool operator()(const std::string& s) const {
    appendJsonString(out, s);
    return true;
  }
  bool operator()(const JsonArray& a) const {
    out.push_back('[');
    const std::size_t start = out.size();
    bool first = true;
    for (const auto& item : a) {
      if (!first) out.push_back(',');
      if (!appendValue(out, item)) return false;
      if (first && a.size() > 4) {
        // Lists of rows are alike: size the buffer once from the first one
        // instead of growing it (and copying it) repeatedly.
        const std::size_t each = out.size() - start + 1;
        // With 100 items and a first one of 49 bytes, each is 50: room for 5000 more bytes is
        // reserved, plus 25 * 100 / 8 = 312 spare for items that run longer.
        out.reserve(out.size() + each * a.size() + each / 2 * a.size() / 8);
      }
      first = false;
    }
    out.push_back(']');
    return true;
  }
  bool operator()(const JsonObject& o) const { return appendMembers(out, o); }
  bool operator()(const JsonRecord& r) const { return appendMembers(out, r); }
};

bool appendValue(std::string& out, const Json& v) { return std::visit(ValueWriter{out}, v.value()); }

}  // namespace

double Json::number() const {
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  const auto& raw = std::get<RawNumber>(v_);  // throws for non-numbers
  double d = 0;
  parseJsonDouble(raw.text, d);
  return d;
}

const Json& Json::operator[](std::string_view key) const {
  if (const auto* o = std::get_if<JsonObject>(&v_)) {
    auto it = o->find(std::string(key));
    return it == o->end() ? kNullJson : it->second;
  }
  if (const auto* r = std::get_if<JsonRecord>(&v_)) {
    // Records are searched in order, so the first of two equal keys wins.
    for (const auto& [k, v] : *r)
      if (k == key) return v;
  }
  return kNullJson;
}

bool appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  // The shortest round-trip digits come from the scientific form
  // ("-1.2345e+02"); plain notation is then laid out from those digits, so
  // that 1e20-scale values read 999999999999999900000 rather than their
  // exact binary expansion.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  const double a = std::fabs(d);
  // Very small and very large magnitudes keep the exponent form; zero is excluded so that it is
  // written plainly.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Minimal exponent digits for negative exponents ("1e-07" -> "1e-7");
    // exponents of 21 and more already have two.
    std::size_t n = static_cast<std::size_t>(end - buf);
    // For "1e-07", n is 5 and the '0' at index 3 is overwritten by the '7'. A three-digit exponent
    // such as "1e-100" has no 'e' at n - 4 and is left alone.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --end;
    }
    out.append(buf, static_cast<std::size_t>(end - buf));
    return true;
  }
  // The sign goes out first, so negative zero is written as "-0".
  if (*p == '-') out.push_back(*p++);
  char digits[24];
  int count = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars accepts a leading '-' but not a '+', which is therefore stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  if (a == 0) {
    out.push_back('0');
  } else if (exp < 0) {
    // 0.00123 arrives as digits 123 with exp -3: "0.", two zeros, then 123.
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, static_cast<std::size_t>(count));
  } else if (count <= exp + 1) {
    // 1500 arrives as digits 15 with exp 3, so two zeros are added to reach four integer digits.
    out.append(digits, static_cast<std::size_t>(count));
    out.append(static_cast<std::size_t>(exp + 1 - count), '0');
  } else {
    // 123.45 arrives as digits 12345 with exp 2: three digits go before the point and two after
    // it.
    out.append(digits, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits + exp + 1, static_cast<std::size_t>(count - exp - 1));
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // Start of the bytes accepted but not yet copied. They are appended in one go before each escape
  // and at the end, so every escape must move runStart past the input it replaced.
  std::size_t runStart = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kSafe.safe[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8SequenceLength(s, i);
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; they are valid UTF-8 but are
      // escaped all the same.
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out.append(s.data() + runStart, i - runStart);
        appendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        runStart = i;
        continue;
      }
      if (len != 0) {
        i += len;
        continue;
      }
      out.append(s.data() + runStart, i - runStart);
      appendUnicodeEscape(out, 0xFFFD);
      // Moves on by a single byte, so a truncated E2 80 at the end gives two replacement escapes.
      ++i;
      runStart = i;
      continue;
    }
    out.append(s.data() + runStart, i - runStart);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: appendUnicodeEscape(out, c); break;  // other controls, < > &
    }
    ++i;
    runStart = i;
  }
  out.append(s.data() + runStart, n - runStart);
  out.push_back('"');
}

bool appendJson(std::string& out, const Json& v) { return appendValue(out, v); }

std::string toJson(const Json& v) {
  std::string out;
  out.reserve(256);
  // Drops the partial text, so that a failed encoding cannot be taken for a document.
  if (!appendJson(out, v)) out.clear();
  return out;
}

}  // namespace velmio
