#include "ops/process_stats.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velmio {
namespace {

// Seconds since the epoch at which the machine booted (/proc/stat "btime").
std::optional<double> bootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::uint64_t countOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  std::uint64_t n = 0;
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the descriptor of the listing itself
}

}  // namespace

std::optional<ProcessStats> readProcessStats() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name, field 2, is in parentheses and may hold spaces: the
  // fields that follow begin after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  // From field 3 (state) on; utime is field 14, stime 15, starttime 22,
  // vsize 23, rss 24 (pages).
  std::string skip;
  double utime = 0, stime = 0, starttime = 0;
  std::uint64_t vsize = 0, rssPages = 0;
  for (int field = 3; field <= 24; ++field) {
    switch (field) {
      case 14: fields >> utime; break;
      case 15: fields >> stime; break;
      case 22: fields >> starttime; break;
      case 23: fields >> vsize; break;
      case 24: fields >> rssPages; break;
      default: fields >> skip;
    }
  }
  if (!fields) return std::nullopt;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ProcessStats s;
  s.cpuSeconds = (utime + stime) / ticks;
  s.startTime = bootTime().value_or(0) + starttime / ticks;
  s.virtualBytes = vsize;
  s.residentBytes = rssPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  s.openFds = countOpenFds();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) s.maxFds = limit.rlim_cur;
  return s;
}

}  // namespace velmio
