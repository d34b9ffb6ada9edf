#pragma once
// Rows of another table that a list refers to, read with one statement per
// relation whatever the number of rows: the ids travel as one JSON array
// parameter, written by our own JSON writer, for statements of the form
//   ... WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb))
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "routing/row_writer.hpp"

namespace velmio::admin {

// The ids as a JSON array text.
std::string idArray(const std::vector<std::string>& ids);

// Each row's JSON text (with the extras extrasOf(row) gives) by the
// non-empty text in one column; the last row wins.
template <class ExtrasOf>
TextIndex renderBy(const RowWriter& rows, std::string_view column, ExtrasOf extrasOf) {
  TextIndex index;
  const int c = rows.column(column);
  for (int i = 0; i < rows.rows(); ++i)
    if (auto key = rows.text(i, c)) {
      std::string text;
      rows.write(text, i, extrasOf(i));
      index[std::string(*key)] = std::move(text);
    }
  return index;
}

// The rendered related row that row's column names, when there is one.
inline const std::string* relatedOf(const RowWriter& rows, int row, int column, const TextIndex& related) {
  auto id = rows.text(row, column);
  if (!id) return nullptr;
  auto it = related.find(*id);
  return it == related.end() ? nullptr : &it->second;
}

// Extras for the rows of a list whose column names a related row:
// {as: that row's text}, or none.
inline auto relatedAs(const RowWriter& rows, std::string_view column, const TextIndex& related,
                      std::string_view as) {
  return [&rows, &related, as, c = rows.column(column)](int row) {
    Extras extras;
    if (const std::string* text = relatedOf(rows, row, c, related)) extras.emplace_back(as, *text);
    return extras;
  };
}

}  // namespace velmio::admin
