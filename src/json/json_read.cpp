#include "json/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "base/env_number.hpp"
#include "text/hex_digit.hpp"
#include "text/number_text.hpp"

namespace velmio {

namespace {

// Deeper documents are refused, so that reading them (the scanner that
// describes errors is recursive) stays within a thread's stack.
constexpr std::size_t kMaxDepth = 10000;

// A positive whole number from the environment, at most most; fallback when
// the variable is unset, empty or anything else.
std::size_t sizeFromEnvironment(const char* name, std::size_t fallback, std::size_t most) {
  auto n = positiveFromEnvironment(name);
  return n ? std::min(static_cast<std::size_t>(*n), most) : fallback;
}

// Values that are built nest at most BODY_DECODE_DEPTH levels (512 when
// unset): building, converting, writing and destroying them are recursive,
// and 10,000 levels of that need more stack than a thread may have (about
// 2 MB in an optimised build, 4 MB in an unoptimised one). Values that are
// only checked keep the 10,000 of the syntax. Read once, at start-up.
const std::size_t kBuiltDepth = sizeFromEnvironment("BODY_DECODE_DEPTH", 512, kMaxDepth);

// What a body's parsed document may take in memory: BODY_DECODE_FACTOR bytes
// (16 when unset) per byte of body, plus a fixed allowance so that a small
// body of many tiny values still decodes. Read once, at start-up.
const std::size_t kDecodeFactor = sizeFromEnvironment("BODY_DECODE_FACTOR", 16, 1024);
constexpr std::size_t kDecodeAllowance = std::size_t(1) << 20;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---------------------------------------------------------------------------
// Invalid UTF-8 inside strings is read as U+FFFD, one per invalid byte.

std::size_t validSequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return b(i + 1) >= lo && b(i + 1) <= hi && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b(i + 1) >= lo && b(i + 1) <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Returns the body with every invalid byte replaced by U+FFFD, or nullopt
// when the body is already valid (the common case, no copy).
std::optional<std::string> replaceInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = validSequenceLength(s, i);
    if (len == 0) break;
    i += len;
  }
  if (i == s.size()) return std::nullopt;
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, i));
  while (i < s.size()) {
    std::size_t len = validSequenceLength(s, i);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Descriptions of malformed bodies: what was found, at which byte of the body
// the client sent (the first byte is byte 1), and what should have been there.

// A byte as the descriptions name it: a printable character in quotes,
// anything else by its code.
std::string nameByte(unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  const std::string code = std::string("0x") + hex[c >> 4] + hex[c & 0xF];
  if (c == '\'') return "apostrophe";
  if (c < 0x20 || c == 0x7F) return "control character " + code;
  if (c >= 0x80) return "non-ASCII byte " + code;
  return std::string("character '") + static_cast<char>(c) + "'";
}

std::string atByte(std::size_t offset) { return "at byte " + std::to_string(offset + 1); }

std::string nestingTooDeep(std::size_t levels) { return "nesting deeper than " + std::to_string(levels) + " levels"; }

// A small scanner that finds the first error of the first value. It refuses
// whatever the parser refuses (with the same depth limit, and numbers beyond
// the double range and unpaired surrogate escapes included), so that every
// refusal is described by it.
class SyntaxScanner {
 public:
  explicit SyntaxScanner(std::string_view s) : s_(s) {}

  // The description of the first error, or empty when the first value is well formed.
  std::string firstError() {
    skipSpace();
    if (i_ >= s_.size()) return "EOF";
    value(0);
    return err_;
  }

 private:
  bool failed() const { return !err_.empty(); }
  void setError(std::string text) {
    if (err_.empty()) err_ = std::move(text);
  }
  bool atEnd() {
    if (i_ < s_.size()) return false;
    setError("the body ends in the middle of a value");
    return true;
  }
  // The byte here is not what should be here.
  void fail(std::string_view where) {
    setError("unexpected " + nameByte(static_cast<unsigned char>(s_[i_])) + " " + atByte(i_) + ", " +
             std::string(where));
  }
  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  char peek() const { return s_[i_]; }

  void value(std::size_t depth) {
    skipSpace();
    if (atEnd()) return;
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) return setError(nestingTooDeep(kMaxDepth));
      ++i_;
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    fail("where a value should start");
  }

  void object(std::size_t depth) {
    skipSpace();
    if (atEnd()) return;
    if (peek() == '}') {
      ++i_;
      return;
    }
    for (;;) {
      if (atEnd()) return;
      if (peek() != '"') return fail("where a key in quotes should start");
      string();
      if (failed()) return;
      skipSpace();
      if (atEnd()) return;
      if (peek() != ':') return fail("where ':' should follow a key");
      ++i_;
      value(depth);
      if (failed()) return;
      skipSpace();
      if (atEnd()) return;
      if (peek() == '}') {
        ++i_;
        return;
      }
      if (peek() != ',') return fail("where ',' or '}' should follow a member");
      ++i_;
      skipSpace();
    }
  }

  void array(std::size_t depth) {
    skipSpace();
    if (atEnd()) return;
    if (peek() == ']') {
      ++i_;
      return;
    }
    for (;;) {
      value(depth);
      if (failed()) return;
      skipSpace();
      if (atEnd()) return;
      if (peek() == ']') {
        ++i_;
        return;
      }
      if (peek() != ',') return fail("where ',' or ']' should follow a list item");
      ++i_;
    }
  }

  // A \u escape of half a surrogate pair with no other half next to it.
  void unpaired(std::size_t escape) {
    setError("the escape " + std::string(s_.substr(escape, 6)) + " " + atByte(escape) +
             " is half of a surrogate pair");
  }

  void string() {
    ++i_;  // opening quote
    // Where a \u escape of a first half (D800 to DBFF) awaits its second half;
    // npos while none does.
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t firstHalf = kNone;
    for (;;) {
      if (atEnd()) return;
      const unsigned char c = static_cast<unsigned char>(peek());
      if (firstHalf != kNone && c != '\\') return unpaired(firstHalf);
      if (c == '"') {
        ++i_;
        return;
      }
      if (c < 0x20) return fail("inside a text");
      const std::size_t escape = i_;
      ++i_;
      if (c != '\\') continue;
      if (atEnd()) return;
      const char e = peek();
      if (firstHalf != kNone && e != 'u') return unpaired(firstHalf);
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
          return fail("after a backslash inside a text");
        ++i_;
        continue;
      }
      ++i_;
      unsigned code = 0;
      for (int k = 0; k < 4; ++k) {
        if (atEnd()) return;
        const int digit = hexDigitValue(peek());
        if (digit < 0) return fail("where a hex digit of a \\u escape should be");
        code = code * 16 + static_cast<unsigned>(digit);
        ++i_;
      }
      const bool first = code >= 0xD800 && code <= 0xDBFF, second = code >= 0xDC00 && code <= 0xDFFF;
      if (firstHalf != kNone) {
        if (!second) return unpaired(firstHalf);
        firstHalf = kNone;
      } else if (first) {
        firstHalf = escape;
      } else if (second) {
        return unpaired(escape);
      }
    }
  }

  bool digit() const { return i_ < s_.size() && peek() >= '0' && peek() <= '9'; }

  void number() {
    const std::size_t start = i_;
    if (peek() == '-') {
      ++i_;
      if (atEnd()) return;
      if (!digit()) return fail("where a digit should follow '-'");
    }
    if (peek() == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && peek() == '.') {
      ++i_;
      if (atEnd()) return;
      if (!digit()) return fail("where a digit should follow '.'");
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (atEnd()) return;
      if (peek() == '+' || peek() == '-') {
        ++i_;
        if (atEnd()) return;
      }
      if (!digit()) return fail("where a digit of the exponent should be");
      while (digit()) ++i_;
    }
    const std::string_view literal = s_.substr(start, i_ - start);
    double d = 0;
    if (!parseJsonDouble(literal, d))
      setError("the number " + std::string(literal) + " " + atByte(start) + " is too large");
  }

  void literal(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (atEnd()) return;
      if (peek() != word[k]) return fail("inside the word " + std::string(word));
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string err_;
};

// ---------------------------------------------------------------------------
// Building the parsed document from the parser's events.

// What a parse builds. The parser reads the whole first value either way (so
// every syntax error is still found); what is not built costs nothing.
struct BuildPlan {
  // Members of an object at the top level that are built; null: all of them.
  const MemberFilter* takes = nullptr;
  // A top-level value that is not an object keeps its kind alone.
  bool objectRootOnly = false;
  // Bytes the built document may take (nodes, their lists and their texts).
  std::size_t budget = 0;
};

class DocumentBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DocumentBuilder(const BuildPlan& plan) : plan_(plan) {}

  ParsedJson root;
  bool overBudget = false;
  // A container was refused for nesting deeper than built values may.
  bool tooDeep = false;

  bool null() override { return scalar(ParsedJson::Kind::Null, [](ParsedJson&) {}); }
  bool boolean(bool val) override {
    return scalar(ParsedJson::Kind::Bool, [&](ParsedJson& p) { p.b = val; });
  }
  bool number_integer(number_integer_t val) override {
    return scalar(ParsedJson::Kind::Number, [&](ParsedJson& p) { p.text = std::to_string(val); });
  }
  bool number_unsigned(number_unsigned_t val) override {
    return scalar(ParsedJson::Kind::Number, [&](ParsedJson& p) { p.text = std::to_string(val); });
  }
  bool number_float(number_float_t, const string_t& s) override {
    return scalar(ParsedJson::Kind::Number, [&](ParsedJson& p) { p.text = s; });
  }
  bool string(string_t& val) override {
    return scalar(ParsedJson::Kind::String, [&](ParsedJson& p) { p.text = std::move(val); });
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(ParsedJson::Kind::Object); }
  bool key(string_t& val) override {
    if (skipping_ > 0) return true;
    // A member of the top-level object that nothing takes: its value is read
    // for its syntax only.
    if (plan_.takes && stack_.size() == 1 && !(*plan_.takes)(val)) {
      skipNext_ = true;
      return true;
    }
    pendingKey_ = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ParsedJson::Kind::Array); }
  bool end_array() override { return close(); }
  // The scanner describes what the parser refuses, in the body's own terms.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Whether the value starting now is left unbuilt: it lies inside a skipped
  // value, it is a skipped member, or it is a top-level value of which only
  // the kind is kept.
  bool skipValue(ParsedJson::Kind kind) {
    if (skipping_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    if (stack_.empty() && plan_.objectRootOnly && kind != ParsedJson::Kind::Object) {
      root.kind = kind;
      return true;
    }
    return false;
  }

  template <class Fill>
  bool scalar(ParsedJson::Kind kind, Fill&& fill) {
    if (skipValue(kind)) return true;
    ParsedJson p;
    p.kind = kind;
    fill(p);
    return place(std::move(p)) != nullptr;
  }

  static std::size_t heapBytes(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
  }

  // Charges bytes to the budget; false (and overBudget set) when they do not fit.
  bool charge(std::size_t bytes) {
    if (bytes > plan_.budget - spent_) {
      overBudget = true;
      return false;
    }
    spent_ += bytes;
    return true;
  }

  // What appending to the list costs: a full list is reallocated to twice its size.
  template <class List>
  static std::size_t growthBytes(const List& list) {
    if (list.size() < list.capacity()) return 0;
    return std::max<std::size_t>(list.capacity(), 1) * sizeof(typename List::value_type);
  }

  // Puts the value at the root or in the innermost open container; nullptr
  // when the budget does not allow it.
  ParsedJson* place(ParsedJson&& v) {
    if (!charge(heapBytes(v.text))) return nullptr;
    if (stack_.empty()) {
      if (!charge(sizeof(ParsedJson))) return nullptr;
      root = std::move(v);
      return &root;
    }
    ParsedJson& parent = *stack_.back();
    if (parent.kind == ParsedJson::Kind::Array) {
      if (!charge(growthBytes(parent.items))) return nullptr;
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    if (!charge(growthBytes(parent.members) + heapBytes(pendingKey_))) return nullptr;
    parent.members.emplace_back(std::move(pendingKey_), std::move(v));
    return &parent.members.back().second;
  }

  bool open(ParsedJson::Kind kind) {
    if (++depth_ > kMaxDepth) return false;
    if (skipValue(kind)) {
      ++skipping_;
      return true;
    }
    if (stack_.size() >= kBuiltDepth) {
      tooDeep = true;
      return false;
    }
    ParsedJson p;
    p.kind = kind;
    ParsedJson* placed = place(std::move(p));
    if (!placed) return false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  const BuildPlan& plan_;
  std::size_t spent_ = 0;
  std::size_t depth_ = 0;     // containers open, built or not
  std::size_t skipping_ = 0;  // containers open inside an unbuilt value
  bool skipNext_ = false;     // the next value is a member nothing takes
  // Pointers stay valid: a container only grows while it is the innermost one.
  std::vector<ParsedJson*> stack_;
  std::string pendingKey_;
};

// Described on the body as sent, so that byte positions are the client's:
// replacing invalid UTF-8 changes no outcome of the scanner, only lengths.
std::string describeFailure(std::string_view body) {
  std::string d = SyntaxScanner(body).firstError();
  // The scanner refuses whatever the parser does; should they ever differ,
  // the body is refused all the same.
  return d.empty() ? "the body is not well-formed JSON" : d;
}

template <class I>
std::optional<std::string> decodeInteger(I& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::Number) return fieldMismatch(field, "an integer", v);
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  I value{};
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range && res.ptr == last)
    return "field " + std::string(field) + ": expected an integer from " +
           std::to_string(std::numeric_limits<I>::min()) + " to " + std::to_string(std::numeric_limits<I>::max()) +
           ", got " + v.text;
  if (res.ec != std::errc() || res.ptr != last)
    return "field " + std::string(field) + ": expected an integer, got the number " + v.text;
  out = value;
  return std::nullopt;
}

}  // namespace

ParsedJson::ParsedJson() = default;
ParsedJson::ParsedJson(const ParsedJson&) = default;
ParsedJson::ParsedJson(ParsedJson&&) noexcept = default;
ParsedJson& ParsedJson::operator=(const ParsedJson&) = default;
ParsedJson& ParsedJson::operator=(ParsedJson&&) noexcept = default;
ParsedJson::~ParsedJson() = default;

namespace {

std::optional<ParsedJson> parse(std::string_view body, std::string& error, BuildPlan plan) {
  std::optional<std::string> cleaned = replaceInvalidUtf8(body);
  std::string_view text = cleaned ? std::string_view(*cleaned) : body;

  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  if (start == text.size()) {
    error = "EOF";
    return std::nullopt;
  }
  // The parser would skip a byte order mark; a body is read as plain JSON.
  if (text.substr(start, 3) == "\xEF\xBB\xBF") {
    error = describeFailure(body);
    return std::nullopt;
  }

  plan.budget = kDecodeFactor * body.size() + kDecodeAllowance;
  // Nothing a client sends may escape as an exception (memory running out
  // included): it is a body that cannot be decoded.
  try {
    DocumentBuilder builder(plan);
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/false);
    if (builder.overBudget) {
      error = "too many values for a body of " + std::to_string(body.size()) + " bytes";
      return std::nullopt;
    }
    if (builder.tooDeep) {
      error = nestingTooDeep(kBuiltDepth);
      return std::nullopt;
    }
    if (!ok) {
      error = describeFailure(body);
      return std::nullopt;
    }
    return std::move(builder.root);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to decode the body";
    return std::nullopt;
  } catch (const std::exception&) {
    // The exception's own text would name the decoder's internals.
    error = "the body could not be decoded";
    return std::nullopt;
  }
}

}  // namespace

std::optional<ParsedJson> parseFirstJson(std::string_view body, std::string& error) {
  return parse(body, error, BuildPlan{});
}

std::optional<ParsedJson> parseObjectBody(std::string_view body, std::string& error, const MemberFilter& takes) {
  BuildPlan plan;
  plan.objectRootOnly = true;
  if (takes) plan.takes = &takes;
  return parse(body, error, plan);
}

const char* parsedKindName(const ParsedJson& p) {
  switch (p.kind) {
    case ParsedJson::Kind::Null: return "null";
    case ParsedJson::Kind::Bool: return "a true/false";
    case ParsedJson::Kind::Number: return "a number";
    case ParsedJson::Kind::String: return "a text";
    case ParsedJson::Kind::Array: return "a list";
    case ParsedJson::Kind::Object: return "an object";
  }
  return "a value";
}

std::string expectedButGot(std::string_view expected, const ParsedJson& v) {
  std::string s = "expected ";
  s.append(expected).append(", got ").append(parsedKindName(v));
  return s;
}

std::string fieldMismatch(std::string_view field, std::string_view expected, const ParsedJson& v) {
  std::string s = "field ";
  s.append(field).append(": ").append(expectedButGot(expected, v));
  return s;
}

std::string itemMismatch(std::string_view field, std::string_view expected, std::size_t index,
                         const ParsedJson& item) {
  std::string s = "field ";
  s.append(field).append(": expected ").append(expected).append(", item ").append(std::to_string(index + 1));
  s.append(" is ").append(parsedKindName(item));
  return s;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Json toFreeJson(const ParsedJson& p) {
  switch (p.kind) {
    case ParsedJson::Kind::Null: return Json();
    case ParsedJson::Kind::Bool: return Json(p.b);
    case ParsedJson::Kind::Number: {
      double d = 0;
      parseJsonDouble(p.text, d);
      return Json(d);
    }
    case ParsedJson::Kind::String: return Json(p.text);
    case ParsedJson::Kind::Array: {
      JsonArray a;
      a.reserve(p.items.size());
      for (const auto& item : p.items) a.push_back(toFreeJson(item));
      return Json(std::move(a));
    }
    case ParsedJson::Kind::Object: {
      JsonObject o;
      for (const auto& [k, v] : p.members) o.insert_or_assign(k, toFreeJson(v));
      return Json(std::move(o));
    }
  }
  return Json();
}

std::optional<std::string> decodeInto(std::string& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::String) return fieldMismatch(field, "a text", v);
  out = v.text;
  return std::nullopt;
}

std::optional<std::string> decodeInto(std::optional<std::string>& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::String) return fieldMismatch(field, "a text", v);
  out = v.text;
  return std::nullopt;
}

std::optional<std::string> decodeInto(double& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::Number) return fieldMismatch(field, "a number", v);
  double d = 0;
  if (!parseJsonDouble(v.text, d)) return "field " + std::string(field) + ": the number " + v.text + " is too large";
  out = d;
  return std::nullopt;
}

std::optional<std::string> decodeInto(std::optional<double>& out, const ParsedJson& v, std::string_view field) {
  double d = 0;
  if (auto e = decodeInto(d, v, field)) return e;
  out = d;
  return std::nullopt;
}

std::optional<std::string> decodeInto(std::int64_t& out, const ParsedJson& v, std::string_view field) {
  return decodeInteger(out, v, field);
}

std::optional<std::string> decodeInto(std::optional<std::int64_t>& out, const ParsedJson& v,
                                      std::string_view field) {
  std::int64_t i = 0;
  if (auto e = decodeInto(i, v, field)) return e;
  out = i;
  return std::nullopt;
}

std::optional<std::string> decodeInto(int& out, const ParsedJson& v, std::string_view field) {
  return decodeInteger(out, v, field);
}

std::optional<std::string> decodeInto(bool& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::Bool) return fieldMismatch(field, "a true/false", v);
  out = v.b;
  return std::nullopt;
}

std::optional<std::string> decodeInto(std::optional<bool>& out, const ParsedJson& v, std::string_view field) {
  if (v.kind != ParsedJson::Kind::Bool) return fieldMismatch(field, "a true/false", v);
  out = v.b;
  return std::nullopt;
}

std::optional<std::string> decodeInto(std::vector<std::string>& out, const ParsedJson& v, std::string_view field) {
  constexpr std::string_view kTexts = "a list of texts";
  if (v.kind != ParsedJson::Kind::Array) return fieldMismatch(field, kTexts, v);
  std::vector<std::string> values;
  values.reserve(v.items.size());
  std::optional<std::string> firstError;
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const ParsedJson& item = v.items[i];
    values.emplace_back();
    if (item.kind == ParsedJson::Kind::Null) continue;  // a null element stays empty
    if (item.kind == ParsedJson::Kind::String)
      values.back() = item.text;
    else if (!firstError)
      firstError = itemMismatch(field, kTexts, i, item);
  }
  out = std::move(values);
  return firstError;
}

std::optional<std::string> decodeInto(Json& out, const ParsedJson& v, std::string_view) {
  out = toFreeJson(v);
  return std::nullopt;
}

}  // namespace velmio
