/*
 * Sorts failed statements by cause and tells reads from writes by the words of the SQL, without a
 * full parse. judgeFailure looks at the SQLSTATE first and then, for a lost connection, at a table
 * keyed by role and by whether the statement was sent whole. isReadStatement skips leading
 * comments, checks the first word and searches further only for WITH.
 */
#include "core/db_unavailable.hpp"

#include <algorithm>
#include <cctype>

namespace velmio::db {
namespace {

struct Row {
  StatementRole role;
  bool sentWhole;
  FailureVerdict verdict;
};

// A lost connection, by role and how far the statement got.
constexpr Row kLost[] = {
    {StatementRole::Read, false, {Unavailable::NoPrimary, true}},
    {StatementRole::Read, true, {Unavailable::NoPrimary, true}},
    {StatementRole::Write, false, {Unavailable::NoPrimary, true}},
    {StatementRole::Write, true, {Unavailable::AckLost, false}},
    {StatementRole::InTransaction, false, {Unavailable::NoPrimary, false}},
    {StatementRole::InTransaction, true, {Unavailable::NoPrimary, false}},
    {StatementRole::Commit, false, {Unavailable::NoPrimary, false}},
    {StatementRole::Commit, true, {Unavailable::AckLost, false}},
};

// The underscore joins words, so last_update is one word and does not match UPDATE. The cast is
// needed because isalnum is undefined for negative char values.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The statement without leading blanks and comments.
std::string_view skipBlanks(std::string_view s) {
  // Loops because blanks and comments can alternate; an unclosed comment leaves an empty text,
  // which ends the loop.
  for (;;) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    if (s.starts_with("--")) {
      const auto end = s.find('\n');
      s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 1);
    } else if (s.starts_with("/*")) {
      const auto end = s.find("*/", 2);
      s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 2);
    } else {
      return s;
    }
  }
}

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Whether any word of the text outside quotes is one of the given words.
bool hasWord(std::string_view s, std::initializer_list<std::string_view> words) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // A doubled quote needs no case of its own: 'it''s' is skipped as two quoted texts, 'it' and
    // 's'.
    if (c == '\'' || c == '"') {
      const auto end = s.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (isWordChar(c)) {
      std::size_t j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      const auto word = s.substr(i, j - i);
      for (auto w : words)
        if (sameWord(word, w)) return true;
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

FailureVerdict judgeFailure(std::string_view sqlstate, FailedOn on, StatementRole role) {
  // Comes before the connection test, so this state gives ReadOnly whatever the role. Otherwise a
  // lost write sent whole gives AckLost, as it may have committed, and one not sent whole gives
  // NoPrimary.
  if (sqlstate == kReadOnlySqlState) return {Unavailable::ReadOnly, false};
  if (!on.connectionLost) return {};
  for (const auto& row : kLost)
    if (row.role == role && row.sentWhole == on.sentWhole) return row.verdict;
  return {};
}

bool isReadStatement(std::string_view sql) {
  sql = skipBlanks(sql);
  std::size_t n = 0;
  while (n < sql.size() && isWordChar(sql[n])) ++n;
  const auto first = sql.substr(0, n);
  for (auto word : {"SELECT", "SHOW", "VALUES", "TABLE"})
    if (sameWord(first, word)) return true;
  // WITH can head either kind: "WITH x AS (DELETE ...) SELECT ..." is a write although it ends in
  // a SELECT.
  if (sameWord(first, "WITH")) return !hasWord(sql, {"INSERT", "UPDATE", "DELETE", "MERGE"});
  return false;
}

std::string_view unavailableName(Unavailable cause) {
  switch (cause) {
    case Unavailable::NoPrimary:
      return "no_primary";
    case Unavailable::ReadOnly:
      return "read_only";
    case Unavailable::AckLost:
      return "ack_lost";
    case Unavailable::None:
      break;
  }
  // Reached for None, and for a value outside the enum.
  return "none";
}

}  // namespace velmio::db
