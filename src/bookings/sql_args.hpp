#pragma once
// Statement arguments for the rides and bookings handlers.
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio {

// Builds the argument list as a statement of its own: g++ 12 rejects a braced
// list or by-value temporaries inside a co_await expression.
template <class... T>
std::vector<db::Arg> args(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(T));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

}  // namespace velmio
