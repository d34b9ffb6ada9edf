/*
 * Converts packets to and from their wire text: a type digit and the data, or the letter b and
 * base64 for binary messages. A long-polling body joins such pieces with a separator;
 * PayloadReader takes them apart one at a time, decodePayload collects them, and validPayload
 * reaches the same verdict without building packets. A WebSocket text frame is a single piece and
 * goes straight to decodeTextPacket. One bad piece makes the whole body malformed.
 */
#include "realtime/engine/eio_packet.hpp"

#include <array>

namespace velmio::rt {

namespace {
// Lives as long as the program, so payload() can return a reference even for a packet without
// data.
const std::string kEmpty;
constexpr char kSeparator = '\x1e';
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool knownType(char c) { return c >= '0' && c <= '6'; }
}  // namespace

EioPacket EioPacket::text(EioType t, std::string d) {
  if (d.empty()) return EioPacket{t, nullptr, false};
  return EioPacket{t, std::make_shared<const std::string>(std::move(d)), false};
}

EioPacket EioPacket::message(std::shared_ptr<const std::string> d, bool binary) {
  return EioPacket{EioType::Message, std::move(d), binary};
}

const std::string& EioPacket::payload() const { return data ? *data : kEmpty; }

std::optional<EioPacket> decodeTextPacket(std::string_view s) {
  if (s.empty() || !knownType(s[0])) return std::nullopt;
  return EioPacket::text(static_cast<EioType>(s[0]), std::string(s.substr(1)));
}

std::string encodePayload(const std::vector<EioPacket>& packets) {
  std::string out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i) out += kSeparator;
    const auto& p = packets[i];
    if (p.binary) {
      out += 'b';
      out += base64Encode(p.payload());
    } else {
      out += static_cast<char>(p.type);
      out += p.payload();
    }
  }
  return out;
}

// Cuts one piece per call. "4hi", a separator and "2" give a message with hi, then a packet of
// type 2, then nothing. An empty piece does not decode, so an empty body or a trailing separator
// counts as malformed.
std::optional<EioPacket> PayloadReader::next() {
  if (end_) return std::nullopt;
  std::size_t end = body_.find(kSeparator, pos_);
  std::string_view piece = body_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
  if (end == std::string_view::npos) end_ = true;
  else pos_ = end + 1;
  std::optional<EioPacket> p;
  if (!piece.empty() && piece[0] == 'b') {
    if (auto bytes = base64Decode(piece.substr(1)))
      p = EioPacket::message(std::make_shared<const std::string>(std::move(*bytes)), true);
  } else {
    p = decodeTextPacket(piece);
  }
  if (!p) end_ = malformed_ = true;
  return p;
}

std::optional<std::vector<EioPacket>> decodePayload(std::string_view body) {
  std::vector<EioPacket> out;
  PayloadReader reader(body);
  while (auto p = reader.next()) out.push_back(std::move(*p));
  // The packets decoded before the bad piece are discarded with it.
  if (reader.malformed()) return std::nullopt;
  return out;
}

bool validPayload(std::string_view body) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = body.find(kSeparator, start);
    std::string_view piece = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.empty()) return false;
    if (piece[0] == 'b' ? !validBase64(piece.substr(1)) : !knownType(piece[0])) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over, and the bits they lack are zero: "M" gives TQ== and "Ma" gives
  // TWE=.
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Gives each byte its 6-bit value, or -1 outside the alphabet. It is built on first use, and C++
// makes that initialization thread-safe.
const std::array<int, 256>& base64Table() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[(unsigned char)kAlphabet[i]] = i;
    return t;
  }();
  return table;
}

}  // namespace

bool validBase64(std::string_view in) {
  const auto& table = base64Table();
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // One character beyond a multiple of four carries only 6 bits, too few for a byte. Padding is
  // already stripped, so input may come without it.
  if (in.size() % 4 == 1) return false;
  for (char c : in)
    if (table[(unsigned char)c] < 0) return false;
  return true;
}

std::optional<std::string> base64Decode(std::string_view in) {
  const auto& table = base64Table();
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = table[(unsigned char)c];
    if (v < 0) return std::nullopt;
    // At most 12 pending bits matter here, so older ones may be shifted out of acc. With "TWE", 12
    // bits emit M and leave 4, then 10 bits emit a, and the last 2 are dropped.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace velmio::rt
