#pragma once
// A request that names, by id, a row that does not exist, found out by the
// database's foreign-key check when the request's row is written.
#include <optional>
#include <string_view>

#include "db/db.hpp"
#include "routing/http_types.hpp"

namespace velmio {

// When e is a foreign key of `table` (the table the failed INSERT or UPDATE
// writes) refusing a value that names no row: a 404 saying, in our words,
// which kind of row was not found ("Corrida nao encontrada."), and the
// database's own text goes to the process log. nullopt for any other failure,
// a row still referenced by others (a DELETE) included.
std::optional<Reply> missingRowReply(const db::Error& e, std::string_view table);

// The message of that reply for a violated foreign key by its name; the
// general "Registro relacionado nao encontrado." for one this service does
// not know (a database whose constraints are named otherwise).
std::string_view missingRowMessage(std::string_view constraint);

}  // namespace velmio
