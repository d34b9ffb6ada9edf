/*
 * Turns libpq failures into Error values that carry a kind, a text and, for server errors, the
 * SQLSTATE. errorFromResult builds the text from the result's fields and falls back to clientError
 * when the code or the primary message is absent. clientError passes libpq's text through
 * cleanClientText, which masks the secrets it is given; secretsOfUrl gathers them from a
 * connection URL.
 */
#include "db/db_error.hpp"

#include <libpq-fe.h>

#include <algorithm>

namespace velmio::db {

namespace {

constexpr std::string_view kSendClasses[] = {"42", "0A", "08", "28", "3D"};
constexpr std::string_view kSendCodes[] = {"57P01", "57P02", "57P03"};
constexpr std::string_view kMask = "xxxxx";

void maskAll(std::string& text, const std::string& secret) {
  // An empty secret matches at every position, so the loop would insert masks without end.
  if (secret.empty()) return;
  // The search resumes after the mask, so a secret such as "x" is not found again inside it.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
}

}  // namespace

Error::Kind kindForSqlState(std::string_view sqlstate) {
  // Anything but a five-character code, the empty one included, counts as a failure on sending.
  if (sqlstate.size() != 5) return Error::Kind::Send;
  const auto cls = sqlstate.substr(0, 2);
  if (std::find(std::begin(kSendClasses), std::end(kSendClasses), cls) != std::end(kSendClasses))
    return Error::Kind::Send;
  // These are compared whole, not by class: 57P01 is Send, while 57014 (a cancelled query) stays
  // Run.
  if (std::find(std::begin(kSendCodes), std::end(kSendCodes), sqlstate) != std::end(kSendCodes))
    return Error::Kind::Send;
  return Error::Kind::Run;
}

std::string cleanClientText(std::string_view text, const std::vector<std::string>& secrets) {
  // Lines are joined with one space; leading tabs of continuation lines and
  // trailing white space go.
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      // The space is only noted here and written before the next kept character, so "a\n\tb\n"
      // becomes "a b" with none at the end.
      pendingSpace = true;
      while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
      continue;
    }
    if (pendingSpace && !out.empty()) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  // Longest first, so that the URL is masked as a whole before its parts.
  std::vector<std::string> sorted = secrets;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& s : sorted) maskAll(out, s);
  return out;
}

Error clientError(std::string_view libpqText, const std::vector<std::string>& secrets) {
  Error e;
  e.kind = Error::Kind::Send;
  e.text = cleanClientText(libpqText, secrets);
  if (e.text.empty()) e.text = "database connection failed";
  return e;
}

Error errorFromResult(const pg_result* res, const std::vector<std::string>& secrets) {
  const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (!code || !message) return clientError(PQresultErrorMessage(res), secrets);
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  // Older servers do not send the untranslated severity; this field may be in the server's
  // language.
  if (!severity) severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  Error e;
  e.sqlstate = code;
  e.kind = kindForSqlState(e.sqlstate);
  e.text = std::string(severity ? severity : "ERROR") + ": " + message + " (SQLSTATE " + code + ")";
  if (const char* constraint = PQresultErrorField(res, PG_DIAG_CONSTRAINT_NAME)) e.constraint = constraint;
  if (const char* table = PQresultErrorField(res, PG_DIAG_TABLE_NAME)) e.table = table;
  return e;
}

std::vector<std::string> secretsOfUrl(const std::string& url, const std::string& decodedPassword) {
  std::vector<std::string> out;
  if (!decodedPassword.empty()) out.push_back(decodedPassword);
  // The password as written in a URL: between the first ':' of the user
  // information and its last '@'.
  const auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    const auto start = scheme + 3;
    const auto hostEnd = url.find_first_of("/?", start);
    const auto auth = url.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
    const auto at = auth.rfind('@');
    if (at != std::string::npos) {
      const auto colon = auth.find(':');
      if (colon != std::string::npos && colon < at && at > colon + 1)
        out.push_back(auth.substr(colon + 1, at - colon - 1));
    }
  }
  // Without a password the list stays empty, and the URL is not masked either.
  if (!out.empty()) out.push_back(url);
  return out;
}

}  // namespace velmio::db
