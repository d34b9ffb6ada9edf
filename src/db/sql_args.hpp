#pragma once
// Statement arguments as one call, so a coroutine builds its list as a
// statement of its own: g++ 12 rejects a braced list inside a co_await
// expression and destroys by-value temporaries there twice.
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"

namespace velmio {

template <class... T>
std::vector<db::Arg> args(T&&... values) {
  std::vector<db::Arg> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

// A PostgreSQL text[] literal of the items, for one parameter cast with
// $n::text[]: every item is quoted and escaped, so no id ever becomes part of
// a statement and a list of any length is one argument.
std::string textArrayLiteral(const std::vector<std::string>& items);

}  // namespace velmio
