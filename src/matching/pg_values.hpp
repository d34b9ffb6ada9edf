#pragma once
// Typed reads of result columns that keep PostgreSQL's special float values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace velmio::matching {

// A double precision column's text ("NaN", "Infinity" and "-Infinity"
// included); nullopt for NULL or text that is not a float.
std::optional<double> pgDouble(const db::Result& r, int row, int col);
std::optional<std::int64_t> pgInt(const db::Result& r, int row, int col);
std::optional<bool> pgBool(const db::Result& r, int row, int col);

// Why a column's value could not be read as expected ("a number", "an
// integer", ...): column "price": expected a number, got null; a value that is
// not NULL is quoted as the database gave it.
std::string unreadableColumn(const db::Result& r, int row, int col, std::string_view expected);

}  // namespace velmio::matching
