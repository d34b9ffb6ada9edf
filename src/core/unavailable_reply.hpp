#pragma once
// The reply to a request some of whose statements the database refused
// while its primary was away or changing (db_refusal_watch.hpp).
//
// A handler's success (2xx) stands when a write of the request committed: a
// secondary write that did not changes nothing, as anywhere else. Any other
// reply was built on statements that did not run (an error with the
// database's words, a 404 for a row that could not be looked up, a list
// left empty) and becomes 503 with Retry-After and a text of the service's
// own. When a statement may have committed without its answer, or a write
// of a request answered 503 had committed, a warning with the request goes
// to the process log, so that an operator can look the write up.
#include <string_view>

#include "core/db_refusal_watch.hpp"
#include "core/http_types.hpp"

namespace velmio {

// The texts of the 503: the database cannot take the request now; or a
// write of the request may have committed (its answer was lost, or it
// committed before a later statement was refused), so the client should
// look before repeating it.
inline constexpr std::string_view kDatabaseUnavailableText = "Servico temporariamente indisponivel, tente novamente.";
inline constexpr std::string_view kWriteUnconfirmedText =
    "Nao foi possivel confirmar a operacao; verifique se ela foi registrada antes de repetir.";
// Seconds the 503 asks the client to wait.
inline constexpr int kDatabaseRetryAfterSeconds = 1;

// Applies the rules above to the handler's reply.
void answerRefusals(Reply& reply, const db::RefusalsSeen& seen, const Request& req);

}  // namespace velmio
