#pragma once
// Shared by the fuzz targets: a property check that stops the run with the
// failed expression, and a reader that splits one input into several values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                    \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #cond);   \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace velmio::fuzz {

// Takes values off the front of the input. Past its end every read gives
// zero or an empty text, so a target never has to check the length itself.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A text of up to 255 bytes, its length given by the byte before it.
  std::string_view text() { return take(byte()); }
  std::string_view take(std::size_t n) {
    auto t = rest_.substr(0, n);
    rest_.remove_prefix(t.size());
    return t;
  }
  std::string_view rest() {
    auto t = rest_;
    rest_ = {};
    return t;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Whether s is well-formed UTF-8 (the service's JSON writer replaces any
// other byte, so only such texts survive a round trip unchanged).
inline bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    const auto b1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0x80);
    if (c == 0xE0 && b1 < 0xA0) return false;
    if (c == 0xED && b1 > 0x9F) return false;
    if (c == 0xF0 && b1 < 0x90) return false;
    if (c == 0xF4 && b1 > 0x8F) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace velmio::fuzz
