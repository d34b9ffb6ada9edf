// Result reads, statement parameters and the single-row read.
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "db/db.hpp"

namespace velmio::db {

namespace {

// to_chars writes the shortest text that reads back as the same double, at most 24 characters, so
// the buffer suffices. NaN and the infinities take PostgreSQL's spelling instead.
std::string doubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

}  // namespace

Arg::Arg(double d) : v_(doubleText(d)) {}

// Scalars become the matching Arg, and a RawNumber passes its text on without a detour through
// double. Arrays, objects and records are sent as JSON text; whole points at the complete value
// because toJson is called on that, not on the visited alternative.
Arg Arg::fromJson(const Json& j) {
  struct Visitor {
    Arg operator()(std::nullptr_t) const { return Arg(); }
    Arg operator()(bool b) const { return Arg(b); }
    Arg operator()(std::int64_t i) const { return Arg(static_cast<long long>(i)); }
    Arg operator()(double d) const { return Arg(d); }
    Arg operator()(const RawNumber& n) const { return Arg(n.text); }
    Arg operator()(const std::string& s) const { return Arg(s); }
    Arg operator()(const JsonArray&) const { return Arg(toJson(*whole)); }
    Arg operator()(const JsonObject&) const { return Arg(toJson(*whole)); }
    Arg operator()(const JsonRecord&) const { return Arg(toJson(*whole)); }
    const Json* whole;
  };
  return std::visit(Visitor{&j}, j.value());
}

// Without a result handle there are 0 rows and 0 columns, so loops over them do nothing.
int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }

int Result::cols() const { return res_ ? PQnfields(res_.get()) : 0; }

std::string_view Result::colName(int c) const {
  const char* n = res_ ? PQfname(res_.get(), c) : nullptr;
  return n ? std::string_view(n) : std::string_view();
}

unsigned Result::colType(int c) const { return res_ ? PQftype(res_.get(), c) : 0; }

// Searches from the last column back, so among duplicate names the last wins: for columns id,
// name, id, "id" gives 2. The comparison is exact, case included.
int Result::col(std::string_view name) const {
  for (int c = cols() - 1; c >= 0; --c)
    if (colName(c) == name) return c;
  return -1;
}

// A position out of range counts as null, which lets text() and the typed getters pass row numbers
// on unchecked.
bool Result::isNull(int r, int c) const {
  if (!res_ || r < 0 || r >= rows() || c < 0 || c >= cols()) return true;
  return PQgetisnull(res_.get(), r, c) != 0;
}

// The view points into the result's own memory and must not outlive it. Null and an empty string
// both give an empty view; isNull tells them apart.
std::string_view Result::text(int r, int c) const {
  if (isNull(r, c)) return {};
  return std::string_view(PQgetvalue(res_.get(), r, c),
                          static_cast<std::size_t>(PQgetlength(res_.get(), r, c)));
}

std::int64_t Result::affected() const {
  if (!res_) return 0;
  const char* t = PQcmdTuples(res_.get());
  std::int64_t n = 0;
  // libpq gives an empty text for commands that have no row count, and n then stays 0.
  if (t && *t) std::from_chars(t, t + std::strlen(t), n);
  return n;
}

std::optional<std::string> Result::getText(int r, std::string_view name) const {
  const int c = col(name);
  if (c < 0 || isNull(r, c)) return std::nullopt;
  return std::string(text(r, c));
}

std::optional<double> Result::getDouble(int r, std::string_view name) const {
  const int c = col(name);
  if (c < 0 || isNull(r, c)) return std::nullopt;
  // strtod also reads PostgreSQL's NaN, Infinity and -Infinity.
  const std::string t(text(r, c));
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // The whole text must be consumed, so "1.5x" gives nullopt, not 1.5. Empty text needs its own
  // test, since its start is also its end.
  if (t.empty() || end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

std::optional<std::int64_t> Result::getInt(int r, std::string_view name) const {
  const int c = col(name);
  if (c < 0 || isNull(r, c)) return std::nullopt;
  const auto t = text(r, c);
  std::int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // Parsing stops at the first character that is no digit, so the pointer check turns "12.5" away;
  // ec catches overflow and text without a leading number.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<bool> Result::getBool(int r, std::string_view name) const {
  const int c = col(name);
  if (c < 0 || isNull(r, c)) return std::nullopt;
  const auto t = text(r, c);
  if (t == "t" || t == "true") return true;
  if (t == "f" || t == "false") return false;
  return std::nullopt;
}

// Turns a successful but empty result into a NoRows error, so callers can test ok() before reading
// row 0. Failures and results of several rows pass through unchanged.
asio::awaitable<Result> Pool::queryRow(std::string_view sql, std::vector<Arg> args) {
  Result r = co_await query(sql, std::move(args));
  if (r.ok() && r.rows() == 0) co_return Result(Error{Error::Kind::NoRows, "no rows in result set", ""});
  co_return r;
}

asio::awaitable<Result> Tx::queryRow(std::string_view sql, std::vector<Arg> args) {
  auto op = query(sql, std::move(args));
  Result r = co_await std::move(op);
  if (r.ok() && r.rows() == 0) co_return Result(Error{Error::Kind::NoRows, "no rows in result set", ""});
  co_return r;
}

}  // namespace velmio::db
