#pragma once
// The 500 reply of a finance route whose statement the database refused.
#include "core/db.hpp"
#include "core/reply.hpp"

namespace velmio::finance {

inline Reply dbError(const db::Error& e) { return writeError(500, "Erro: " + e.text); }

}  // namespace velmio::finance
