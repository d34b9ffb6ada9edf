/*
 * Picks a response encoding from the request header, then compresses the body with zlib in one
 * pass. chooseEncoding asks quality for the weight of each of the two codings and compares them;
 * an empty result means the body goes out as it is. compressBody keeps no state between calls.
 */
#include "realtime/engine/http_compress.hpp"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace velmio::rt {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// Quality of one coding in the header: explicit entry, else "*", else 0.
double quality(std::string_view header, std::string_view coding) {
  double star = 0, named = -1;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(',', start);
    std::string_view item = header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view name = trim(item.substr(0, item.find(';')));
    // A coding without a q parameter weighs 1, so "gzip, deflate;q=0.5" gives 1 and 0.5. Text that
    // strtod can't parse gives 0, which refuses the coding.
    double q = 1;
    if (auto semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view param = trim(item.substr(semi + 1));
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
        q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
    }
    if (equalFold(name, coding)) named = q;
    else if (name == "*") star = q;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // named starts at -1 so that an explicit 0 still beats the star: "gzip;q=0, *" gives 0 for gzip
  // and 1 for deflate.
  return named >= 0 ? named : star;
}

}  // namespace

std::string chooseEncoding(std::string_view header) {
  if (trim(header).empty()) return {};
  double gz = quality(header, "gzip"), df = quality(header, "deflate");
  if (gz > 0 && gz >= df) return "gzip";
  if (df > 0) return "deflate";
  return {};
}

std::optional<std::string> compressBody(std::string_view body, std::string_view encoding) {
  z_stream zs{};
  // Adding 16 makes zlib write a gzip wrapper; plain 15 gives the zlib one, for any other encoding
  // name.
  int windowBits = encoding == "gzip" ? 15 + 16 : 15;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out;
  // The bound depends on the stream's settings, so it comes after deflateInit2. It leaves room for
  // a single Z_FINISH call to complete.
  out.resize(deflateBound(&zs, uLong(body.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = uInt(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace velmio::rt
