#pragma once
// Statement arguments built outside a coroutine frame: g++ 12 rejects a
// braced list of arguments written inside a co_await expression.
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio::admin {

template <class... T>
std::vector<db::Arg> args(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

}  // namespace velmio::admin
