#pragma once
// Rows written as JSON straight from a result, without building row maps:
// for large lists whose rows carry related rows. The text is the one a row
// map gives (members in ascending byte order of their names, the later of
// two same-named columns winning, values as rowsToMaps converts them).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "routing/http_types.hpp"
#include "json/json.hpp"

namespace velmio {

// Extra members of one row as (name, JSON text), sorted by name; an extra
// takes the place of a column of the same name.
using Extras = std::vector<std::pair<std::string_view, std::string_view>>;

class RowWriter {
 public:
  // skip: a column never written (a user's password).
  explicit RowWriter(const db::Result& r, std::string_view skip = {});

  // 0 for a result that holds an error.
  int rows() const { return rows_; }
  // The row as a JSON object.
  void write(std::string& out, int row, const Extras& extras = {}) const;
  // The position of column name in the result, or -1.
  int column(std::string_view name) const;
  // The row's non-empty text in that column; nullopt for NULL, empty or no column (-1).
  std::optional<std::string_view> text(int row, int column) const;
  // The row's value in that column as its row map holds it; null for no column (-1).
  Json value(int row, int column) const;

 private:
  struct Column {
    std::string name;
    std::string key;  // "name": as JSON text
    int index;
  };
  const db::Result& r_;
  int rows_ = 0;
  std::vector<Column> columns_;  // by name, one per name
};

// Hashes texts and views alike, so that maps keyed by text are searched with
// a view straight from a result.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Rendered rows by the text of one of their columns.
using TextIndex = TextMap<std::string>;

// The distinct non-empty texts of a column across rows, first seen first,
// appended to ids.
void collectIds(const RowWriter& rows, std::string_view column, std::vector<std::string>& ids);

// Row positions by the non-empty text in one column, in row order.
using RowsByText = TextMap<std::vector<int>>;
RowsByText rowsBy(const RowWriter& rows, std::string_view column);

// "[" + every row + "]", each row with the extras extrasOf(row) gives.
template <class ExtrasOf>
void writeList(std::string& out, const RowWriter& rows, ExtrasOf extrasOf) {
  out.push_back('[');
  for (int i = 0; i < rows.rows(); ++i) {
    if (i) out.push_back(',');
    rows.write(out, i, extrasOf(i));
  }
  out.push_back(']');
}

// "[" + the rows that rowsBy grouped under key, each with the extras
// extrasOf(row) gives, + "]"; "[]" for no key or no rows.
template <class ExtrasOf>
void writeGroup(std::string& out, const RowWriter& rows, const RowsByText& groups,
                std::optional<std::string_view> key, ExtrasOf extrasOf) {
  out.push_back('[');
  if (key)
    if (auto it = groups.find(*key); it != groups.end())
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        if (i) out.push_back(',');
        rows.write(out, it->second[i], extrasOf(it->second[i]));
      }
  out.push_back(']');
}

// The same, rows without extras.
void writeGroup(std::string& out, const RowWriter& rows, const RowsByText& groups,
                std::optional<std::string_view> key);

// The reply for JSON text written already: Content-Type application/json,
// the status, the text and one "\n" (what writeJSON gives for the same value).
Reply jsonTextReply(int status, std::string text);

}  // namespace velmio
