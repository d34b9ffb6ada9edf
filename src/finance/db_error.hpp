#pragma once
// The 500 reply of a finance route whose statement the database refused.
#include "db/db.hpp"
#include "routing/reply.hpp"

namespace velmio::finance {

inline Reply dbError(const db::Error& e) { return writeError(500, "Erro: " + e.text); }

}  // namespace velmio::finance
