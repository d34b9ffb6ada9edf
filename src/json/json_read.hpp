#pragma once
// Request bodies: decoding JSON into request records or free maps.
//
// Only the first JSON value of the body is read; anything after it is ignored.
// Record members are matched to fields by exact key first, then ignoring
// letter case; a member given twice keeps its last value; null leaves the
// field as it was (empty); a member of the wrong JSON type is a decoding error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace velmio {

// A parsed document that keeps members in their order, duplicates included.
// Numbers keep their text so that fields can be decoded as integers or doubles.
struct ParsedJson {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  std::string text;  // the string value, or the number's literal text
  std::vector<ParsedJson> items;                             // Array
  std::vector<std::pair<std::string, ParsedJson>> members;  // Object, in order

  // Defined where the type is complete: a member holding the type itself
  // cannot have its destructor instantiated inside the class by every compiler.
  ParsedJson();
  ParsedJson(const ParsedJson&);
  ParsedJson(ParsedJson&&) noexcept;
  ParsedJson& operator=(const ParsedJson&);
  ParsedJson& operator=(ParsedJson&&) noexcept;
  ~ParsedJson();
};

// Parses the first JSON value of body. On failure returns nullopt and sets
// error to a description ("EOF" for an empty or all-white-space body).
//
// What is built may take BODY_DECODE_FACTOR (16) bytes per byte of body plus
// 1 MiB; a body whose values need more is refused ("too many values ..."),
// so that a body of many tiny values costs a bounded multiple of its size.
// Built values nest at most BODY_DECODE_DEPTH (512) levels, the document's
// own included; values only checked (see parseObjectBody) up to 10,000.
std::optional<ParsedJson> parseFirstJson(std::string_view body, std::string& error);

// Which members of the top-level object are built, by key.
using MemberFilter = std::function<bool(std::string_view key)>;

// parseFirstJson for a body decoded into an object (a record or a free map).
// A top-level value that is not an object keeps its kind alone, and a member
// of the top-level object is built only when takes (if given) accepts its
// key. What is not built is still read for its syntax and nesting depth, so
// the outcome is the same as decoding the whole document; it costs no memory.
std::optional<ParsedJson> parseObjectBody(std::string_view body, std::string& error,
                                          const MemberFilter& takes = {});

// What a value is, as descriptions of refused bodies name it: "a text",
// "a number", "a true/false", "a list", "an object" or "null".
const char* parsedKindName(const ParsedJson& p);
// "expected <expected>, got <what v is>", e.g. "expected an object, got a list".
std::string expectedButGot(std::string_view expected, const ParsedJson& v);
// "field <field>: expected <expected>, got <what v is>".
std::string fieldMismatch(std::string_view field, std::string_view expected, const ParsedJson& v);
// "field <field>: expected <expected>, item <n> is <what item is>", for the
// element at index (n counts from 1) of a list that does not fit.
std::string itemMismatch(std::string_view field, std::string_view expected, std::size_t index,
                         const ParsedJson& item);
// ASCII case-insensitive equality (member names are matched this way).
bool equalFoldAscii(std::string_view a, std::string_view b);

// Converts to a free value: numbers become doubles, objects maps (last
// duplicate wins), arrays lists, null null.
Json toFreeJson(const ParsedJson& p);

// One decodable field of a request record.
template <class R>
struct FieldSpec {
  std::string name;
  // Applies a non-null member value; returns an error description on a type mismatch.
  std::function<std::optional<std::string>(R&, const ParsedJson&)> apply;
};

// Decoders for the field types request records use.
std::optional<std::string> decodeInto(std::string& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::optional<std::string>& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(double& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::optional<double>& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::int64_t& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::optional<std::int64_t>& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(int& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(bool& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::optional<bool>& out, const ParsedJson& v, std::string_view field);
std::optional<std::string> decodeInto(std::vector<std::string>& out, const ParsedJson& v, std::string_view field);
// Any JSON value, kept as a free value.
std::optional<std::string> decodeInto(Json& out, const ParsedJson& v, std::string_view field);

template <class R, class T>
FieldSpec<R> field(std::string name, T R::*member) {
  std::string n = name;
  return FieldSpec<R>{std::move(name), [member, n](R& r, const ParsedJson& v) {
                        return decodeInto(r.*member, v, n);
                      }};
}

template <class R>
using Fields = std::vector<FieldSpec<R>>;

// The members some field takes: by exact name or ignoring letter case.
template <class R>
MemberFilter takenBy(const Fields<R>& fields) {
  return [&fields](std::string_view key) {
    for (const auto& f : fields)
      if (equalFoldAscii(f.name, key)) return true;
    return false;
  };
}

// Decodes a parsed object into a record. A top-level null leaves the record as
// it is. Returns an error description on failure.
template <class R>
std::optional<std::string> decodeRecord(const ParsedJson& doc, R& out, const Fields<R>& fields) {
  if (doc.kind == ParsedJson::Kind::Null) return std::nullopt;
  if (doc.kind != ParsedJson::Kind::Object) return expectedButGot("an object", doc);
  std::optional<std::string> firstError;
  for (const auto& [key, value] : doc.members) {
    const FieldSpec<R>* match = nullptr;
    for (const auto& f : fields)
      if (f.name == key) { match = &f; break; }
    if (!match)
      for (const auto& f : fields)
        if (equalFoldAscii(f.name, key)) { match = &f; break; }
    if (!match || value.kind == ParsedJson::Kind::Null) continue;
    if (auto e = match->apply(out, value); e && !firstError) firstError = std::move(e);
  }
  return firstError;
}

}  // namespace velmio
