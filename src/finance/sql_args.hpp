#pragma once
// Statement arguments built outside a coroutine frame: g++ 12 rejects a
// braced list written inside a co_await expression.
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace velmio::finance {

template <class... T>
std::vector<db::Arg> args(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

}  // namespace velmio::finance
