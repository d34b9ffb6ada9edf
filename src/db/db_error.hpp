#pragma once
// Database error texts and kinds, shared by the connection and the pool.
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace velmio::db {

// The kind of a server error by its SQLSTATE: statements the server refuses
// to prepare (class 42 and 0A), and connection-level failures (08, 28, 3D,
// and the shutdown codes 57P01-57P03) fail on sending; everything else fails
// while running.
Error::Kind kindForSqlState(std::string_view sqlstate);

// "SEVERITY: message (SQLSTATE xxxxx)" from a failed result; a client-side
// failure (no SQLSTATE) becomes a Send error with the client's own text.
Error errorFromResult(const pg_result* res, const std::vector<std::string>& secrets);

// A client-side failure: libpq's description on one line, with every secret
// (the password, the raw URL) masked.
Error clientError(std::string_view libpqText, const std::vector<std::string>& secrets);

// libpq's multi-line text on one line, secrets masked.
std::string cleanClientText(std::string_view text, const std::vector<std::string>& secrets);

// The texts a connection error must never show for the given URL: the
// password as given in the URL (raw and decoded) and the whole URL.
std::vector<std::string> secretsOfUrl(const std::string& url, const std::string& decodedPassword);

}  // namespace velmio::db
