#pragma once
// Typed reads of result columns that keep PostgreSQL's special float values.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.hpp"

namespace velmio::matching {

// A double precision column's text ("NaN", "Infinity" and "-Infinity"
// included); nullopt for NULL or text that is not a float.
std::optional<double> pgDouble(const db::Result& r, int row, int col);
std::optional<std::int64_t> pgInt(const db::Result& r, int row, int col);
std::optional<bool> pgBool(const db::Result& r, int row, int col);

}  // namespace velmio::matching
