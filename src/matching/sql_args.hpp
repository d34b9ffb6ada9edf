#pragma once
// Statement arguments built outside a coroutine frame: g++ 12 rejects a
// braced list of arguments written inside a co_await expression ("array used
// as initializer"), so coroutines build their lists with this call.
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio::matching {

template <class... T>
std::vector<db::Arg> sqlArgs(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

}  // namespace velmio::matching
