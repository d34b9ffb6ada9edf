#pragma once
// Exact method-and-path routing with one wildcard form ("/prefix/*").
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "routing/route.hpp"

namespace velmio {

class Router {
 public:
  // method "*" answers every method.
  void add(const Route& route);
  // The handler of the request's route; nullptr when there is none, with
  // the 404 "404 page not found" or 405 reply (and its Allow headers) in other.
  // slot: the slot of the route's path, or unmatchedSlot() when no path matched.
  const Handler* resolve(const Request& req, Reply& other, std::size_t* slot = nullptr) const;

  // Every distinct path of the table (the wildcard ones as written, "/x/*")
  // has a slot, numbered in registration order: what the request figures are
  // kept under, so that they never grow with the paths clients invent.
  const std::vector<std::string>& slotPaths() const { return slotPaths_; }
  std::size_t unmatchedSlot() const { return slotPaths_.size(); }
  std::size_t slotOf(const std::string& path) const;

 private:
  struct Entry {
    std::vector<std::pair<std::string, Handler>> methods;  // registration order
    std::size_t slot = 0;
  };
  Entry& entryFor(const std::string& path);
  const Entry* find(const std::string& path) const;

  std::vector<std::string> slotPaths_;

  std::unordered_map<std::string, Entry> exact_;
  std::vector<std::pair<std::string, Entry>> prefixes_;  // "/socket.io/" for "/socket.io/*"
};

}  // namespace velmio
