/*
 * Checks the two paging parameters of the pending list and turns them into values its query can
 * bind. A bad limit ends the parse, so one message at most is returned. The cursor's time and id
 * are stored together or not at all.
 */
#include "bookings/pending_page.hpp"

#include <charconv>
#include <utility>

#include "text/time_format.hpp"

namespace velmio {
namespace {

constexpr const char* kBadLimit = "limit deve ser um numero inteiro entre 1 e 100.";
constexpr const char* kBadBefore =
    "before deve ser o updatedAt e o id da ultima solicitacao recebida, separados por virgula.";

std::optional<std::int64_t> pageLimit(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "10x" is refused. front() is reached only after a
  // successful parse, which an empty text cannot give.
  if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-') return std::nullopt;
  if (value < 1 || value > kPendingPageMax) return std::nullopt;
  return value;
}

}  // namespace

PendingPageParse parsePendingPage(std::string_view limit, std::string_view before) {
  PendingPageParse out;
  if (!limit.empty()) {
    out.page.limit = pageLimit(limit);
    if (!out.page.limit) out.error = kBadLimit;
  }
  if (!before.empty() && !out.error) {
    const std::size_t comma = before.find(',');
    std::optional<SysTime> time;
    if (comma != std::string_view::npos) time = parsePgTimestamp(before.substr(0, comma));
    // The id is everything after the first comma, so later commas stay part of it.
    const std::string_view id = comma == std::string_view::npos ? std::string_view() : before.substr(comma + 1);
    std::string text = time ? isoZ(*time) : std::string();
    // Years before 1 have no isoZ form the database reads back.
    if (text.empty() || text.front() < '0' || text.front() > '9' || id.empty()) {
      out.error = kBadBefore;
    } else {
      out.page.beforeTime = std::move(text);
      out.page.beforeId = std::string(id);
    }
  }
  return out;
}

}  // namespace velmio
