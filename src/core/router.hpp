#pragma once
// Exact method-and-path routing with one wildcard form ("/prefix/*").
#include <string>
#include <unordered_map>
#include <vector>

#include "core/route.hpp"

namespace velmio {

class Router {
 public:
  // method "*" answers every method.
  void add(const Route& route);
  // The handler of the request's route; nullptr when there is none, with
  // the 404 "404 page not found" or 405 reply (and its Allow headers) in other.
  const Handler* resolve(const Request& req, Reply& other) const;

 private:
  struct Entry {
    std::vector<std::pair<std::string, Handler>> methods;  // registration order
  };
  const Entry* find(const std::string& path) const;

  std::unordered_map<std::string, Entry> exact_;
  std::vector<std::pair<std::string, Entry>> prefixes_;  // "/socket.io/" for "/socket.io/*"
};

}  // namespace velmio
