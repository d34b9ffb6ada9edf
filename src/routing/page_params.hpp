#pragma once
// The optional page parameters of a list route: `limit` (how many elements
// at most) and `before` (the id of the element the client saw last, as a
// cursor: the page holds only elements that come after it in the list's own
// order, one that breaks ties by id, so paging neither skips nor repeats).
// Without either, a route answers its whole list as it always did.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "routing/http_types.hpp"

namespace velmio {

inline constexpr std::int64_t kMaxPageLimit = 100;

struct PageParams {
  std::optional<std::int64_t> limit;  // 1..kMaxPageLimit
  std::optional<std::string> before;  // a non-empty id
  bool paged() const { return limit || before; }
};

// The parameters, or the 400 message: a `limit` that is not a whole number
// from 1 to kMaxPageLimit in plain digits, or a `before` given empty.
std::variant<PageParams, std::string> pageParams(const Request& req);

}  // namespace velmio
