#pragma once
// Statement arguments as one call, so a coroutine builds its list as a
// statement of its own: g++ 12 rejects a braced list inside a co_await
// expression and destroys by-value temporaries there twice.
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio {

template <class... T>
std::vector<db::Arg> args(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

}  // namespace velmio
