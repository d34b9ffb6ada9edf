#pragma once
// Rows written as JSON straight from a result, without building row maps:
// for large lists whose rows carry related rows. The text is the one a row
// map gives (members in ascending byte order of their names, the later of
// two same-named columns winning, values as rowsToMaps converts them).
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio::admin {

// Extra members of one row as (name, JSON text), sorted by name; an extra
// takes the place of a column of the same name.
using Extras = std::vector<std::pair<std::string_view, std::string_view>>;

class RowWriter {
 public:
  // skip: a column never written (a user's password).
  explicit RowWriter(const db::Result& r, std::string_view skip = {});

  int rows() const { return rows_; }
  // The row as a JSON object.
  void write(std::string& out, int row, const Extras& extras = {}) const;
  // The position of column name in the result, or -1.
  int column(std::string_view name) const;
  // The row's non-empty text in that column; nullopt for NULL, empty or no column (-1).
  std::optional<std::string_view> text(int row, int column) const;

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

}  // namespace velmio::admin
