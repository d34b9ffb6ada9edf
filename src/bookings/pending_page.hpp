#pragma once
// One page of a driver's pending requests. Requests are listed newest first:
// by updatedAt as the replies show it (milliseconds), then by id, both
// descending, so the order is total and a page boundary never splits or
// repeats requests that share a time.
//   limit   at most this many (1 to kPendingPageMax); absent: all of them
//   before  the cursor "<updatedAt>,<id>" of the last request of the previous
//           page, as that page showed them; absent: from the newest
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace velmio {

inline constexpr std::int64_t kPendingPageMax = 100;

struct PendingPage {
  std::optional<std::int64_t> limit;
  std::optional<std::string> beforeTime;  // isoZ text
  std::optional<std::string> beforeId;
};

// The page the parameters ask for, or the 400 message for a value that is
// not one. An empty parameter counts as absent.
struct PendingPageParse {
  PendingPage page;
  std::optional<std::string> error;
};
PendingPageParse parsePendingPage(std::string_view limit, std::string_view before);

}  // namespace velmio
