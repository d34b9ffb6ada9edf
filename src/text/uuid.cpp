#include "text/uuid.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace velmio {

namespace {

// Random bytes are drawn from the generator 64 identifiers at a time: one
// call per request was a measurable share of the busiest writes.
struct RandomBatch {
  unsigned char bytes[16 * 64];
  std::size_t used = sizeof bytes;
};

void nextRandom16(unsigned char* out) {
  thread_local RandomBatch batch;
  if (batch.used == sizeof batch.bytes) {
    if (RAND_bytes(batch.bytes, sizeof batch.bytes) != 1)
      throw std::runtime_error("no random bytes for a UUID");
    batch.used = 0;
  }
  std::memcpy(out, batch.bytes + batch.used, 16);
  OPENSSL_cleanse(batch.bytes + batch.used, 16);  // handed out once only
  batch.used += 16;
}

}  // namespace

std::string newUuid() {
  unsigned char b[16];
  nextRandom16(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace velmio
