/*
 * Parses the text of result columns into doubles, integers and booleans, and words the message for
 * values that do not fit. Each reader returns nullopt for a negative column index, NULL or
 * unsuitable text, leaving the caller to build the error with unreadableColumn.
 */
#include "matching/pg_values.hpp"

#include <charconv>
#include <limits>

namespace velmio::matching {

std::optional<double> pgDouble(const db::Result& r, int row, int col) {
  if (col < 0 || r.isNull(row, col)) return std::nullopt;
  std::string_view t = r.text(row, col);
  if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (t == "Infinity") return std::numeric_limits<double>::infinity();
  if (t == "-Infinity") return -std::numeric_limits<double>::infinity();
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Both checks are needed: from_chars stops at the first character it cannot use and still
  // reports success, so "12abc" would otherwise read as 12. A number outside the range of double
  // also gives nullopt.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> pgInt(const db::Result& r, int row, int col) {
  if (col < 0 || r.isNull(row, col)) return std::nullopt;
  std::string_view t = r.text(row, col);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<bool> pgBool(const db::Result& r, int row, int col) {
  if (col < 0 || r.isNull(row, col)) return std::nullopt;
  std::string_view t = r.text(row, col);
  if (t == "t" || t == "true") return true;
  if (t == "f" || t == "false") return false;
  return std::nullopt;
}

std::string unreadableColumn(const db::Result& r, int row, int col, std::string_view expected) {
  std::string s = "column \"";
  s.append(r.colName(col)).append("\": expected ").append(expected).append(", got ");
  if (r.isNull(row, col)) return s.append("null");
  return s.append("\"").append(r.text(row, col)).append("\"");
}

}  // namespace velmio::matching
