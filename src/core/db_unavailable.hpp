#pragma once
// What a failed statement means when the primary server may be away or
// changing, and whether it may run again on another connection.
//
// A statement whose connection died tells nothing of its fate by itself: it
// may never have reached the server, or it may have run and committed with
// its answer lost on the way back. What is known depends on how far it got
// (sent whole or not) and on what it was:
//   - a read outside any transaction runs once more on another connection;
//   - a write outside any transaction, or a COMMIT, sent whole: it may have
//     committed (AckLost); not sent whole: it did not run, and a write runs
//     once more like a read;
//   - a statement inside a transaction: the transaction is rolled back by
//     the server's side of the connection ending (NoPrimary).
// A statement the server refused as read-only (SQLSTATE 25006) did not run:
// the server is a standby now (ReadOnly).
#include <string_view>

#include "core/db.hpp"

namespace velmio::db {

// SQLSTATE of a statement refused because the session is read-only.
inline constexpr std::string_view kReadOnlySqlState = "25006";

// Where a statement stands.
enum class StatementRole {
  Read,           // outside a transaction, only reads (isReadStatement)
  Write,          // outside a transaction, anything else
  InTransaction,  // inside a transaction begun with Pool::begin, COMMIT excepted
  Commit,         // the COMMIT that ends a transaction
};

// How a statement's connection ended up when it failed.
struct FailedOn {
  bool connectionLost = false;  // the server ended the session, or the socket failed
  bool sentWhole = false;       // the statement had left in full before that
};

struct FailureVerdict {
  Unavailable cause = Unavailable::None;
  bool retry = false;  // may run once more on another connection
};

FailureVerdict judgeFailure(std::string_view sqlstate, FailedOn on, StatementRole role);

// True for a statement that only reads: its first word is SELECT, SHOW,
// VALUES or TABLE, or it is a WITH whose parts contain no INSERT, UPDATE,
// DELETE or MERGE. Comments and leading blanks are skipped. A statement
// that locks rows (FOR UPDATE) counts as a read: outside a transaction its
// lock ends with it.
bool isReadStatement(std::string_view sql);

// The name of a cause for the metrics page ("no_primary", "read_only",
// "ack_lost"; "none").
std::string_view unavailableName(Unavailable cause);

}  // namespace velmio::db
