// Time and peak memory of decoding one large request body, one shape per run
// (peak resident memory is the process's own, so each shape gets a process).
//   body_decode SHAPE [MB]
//     junk    {"email":"a@x","junk":[0,0,...]} into a login record (the member no field takes)
//     tags    {"tags":[0,0,...]} into a record whose field takes a list of texts
//     map     {"junk":[0,0,...]} into a free map
//     strings {"junk":["","",...]} into a free map
//   prints: body size, decode time, the reply (400 or ok), peak RSS before and after
// Built by CMake: target bench_body_decode, in <build>/bench/body_decode (bench/CMakeLists.txt).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "routing/reply.hpp"

using namespace velmio;

namespace {

struct LoginLike {
  std::string email;
  std::string password;
  std::vector<std::string> tags;
};

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string listBody(const std::string& head, const std::string& element, std::size_t bytes) {
  std::string body = head + "[";
  while (body.size() < bytes) body.append(element).push_back(',');
  body.append(element).append("]}");
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shape = argc > 1 ? argv[1] : "junk";
  const double mb = argc > 2 ? std::atof(argv[2]) : 10.4;
  const auto bytes = static_cast<std::size_t>(mb * 1e6);

  Request req;
  req.method = "POST";
  if (shape == "junk") req.body = listBody(R"({"email":"a@x","junk":)", "0", bytes);
  else if (shape == "tags") req.body = listBody(R"({"tags":)", "0", bytes);
  else if (shape == "map") req.body = listBody(R"({"junk":)", "0", bytes);
  else if (shape == "strings") req.body = listBody(R"({"junk":)", "\"\"", bytes);
  else {
    std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
    return 2;
  }
  const long before = peakKb();

  static const Fields<LoginLike> fields{field("email", &LoginLike::email),
                                        field("password", &LoginLike::password),
                                        field("tags", &LoginLike::tags)};
  const auto start = std::chrono::steady_clock::now();
  std::optional<Reply> refused;
  if (shape == "map" || shape == "strings") {
    JsonObject out;
    refused = readBody(req, out);
  } else {
    LoginLike out;
    refused = readBody(req, out, fields);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s body %.1f MB  decode %.0f ms  %s  peak RSS %.0f MB before, %.0f MB after\n", shape.c_str(),
              req.body.size() / 1e6, ms, refused ? refused->body.substr(0, refused->body.size() - 1).c_str() : "ok",
              before / 1024.0, peakKb() / 1024.0);
  return 0;
}
