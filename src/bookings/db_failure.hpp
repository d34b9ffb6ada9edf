#pragma once
// The reply of a booking route whose statement failed: the usual 500 with the
// database's text.
#include "db/db.hpp"
#include "routing/reply.hpp"

namespace velmio::bookings {

inline Reply dbFailure(const db::Error& e) { return writeError(500, "Erro: " + e.text); }

}  // namespace velmio::bookings
