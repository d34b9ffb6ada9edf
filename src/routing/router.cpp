#include "routing/router.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace velmio {
namespace {

constexpr std::array<std::string_view, 9> kStandardMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

bool isStandardMethod(std::string_view m) {
  return std::find(kStandardMethods.begin(), kStandardMethods.end(), m) != kStandardMethods.end();
}

Reply notFound() {
  Reply r;
  r.status = 404;
  r.setHeader("Content-Type", "text/plain; charset=utf-8");
  r.setHeader("X-Content-Type-Options", "nosniff");
  r.body = "404 page not found\n";
  return r;
}

}  // namespace

Router::Entry& Router::entryFor(const std::string& p) {
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
    std::string prefix = p.substr(0, p.size() - 1);
    auto it = std::find_if(prefixes_.begin(), prefixes_.end(),
                           [&](const auto& pe) { return pe.first == prefix; });
    if (it != prefixes_.end()) return it->second;
    slotPaths_.push_back(p);
    return prefixes_.emplace_back(prefix, Entry{{}, slotPaths_.size() - 1}).second;
  }
  // The slot is the size before the push below, while the prefix branch pushes first and subtracts
  // one; both give the index of the new path. A path already known keeps its slot.
  auto [it, added] = exact_.try_emplace(p, Entry{{}, slotPaths_.size()});
  if (added) slotPaths_.push_back(p);
  return it->second;
}

void Router::add(const Route& route) {
  entryFor(route.path).methods.emplace_back(route.method, route.handler);
}

std::size_t Router::slotOf(const std::string& path) const {
  const Entry* e = find(path);
  return e ? e->slot : unmatchedSlot();
}

const Router::Entry* Router::find(const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  // The slash must be there: prefix "/files/" takes "/files/" and "/files/a" but not "/files".
  for (const auto& [prefix, entry] : prefixes_)
    if (path.size() > prefix.size() - 1 && path.compare(0, prefix.size(), prefix) == 0) return &entry;
  return nullptr;
}

const Handler* Router::resolve(const Request& req, Reply& other, std::size_t* slot) const {
  const Entry* e = find(req.path);
  if (slot) *slot = e ? e->slot : unmatchedSlot();
  if (!e) {
    other = notFound();
    return nullptr;
  }
  // The first fit wins, so a "*" added before a named method hides that method.
  for (const auto& [method, handler] : e->methods)
    if (method == req.method || method == "*") return &handler;
  // The path exists but not for this method. Other entries are not tried, so an exact path answers
  // 405 even where a prefix would take the method.
  other = Reply{};
  other.status = 405;
  if (isStandardMethod(req.method))
    for (const auto& [method, handler] : e->methods) other.addHeader("Allow", method);
  return nullptr;
}

}  // namespace velmio
