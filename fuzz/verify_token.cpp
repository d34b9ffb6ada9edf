// Access tokens. A token signed here verifies under its key and gives back
// its claims; any one-byte change of it, or another key, does not verify.
// Arbitrary text never verifies and never breaks the reader. Through the
// table of verified tokens, a header verifies exactly when the verifier
// itself accepts it, however the token is padded.
#include <chrono>
#include <string>
#include <vector>

#include "auth/token.hpp"
#include "auth/token_at.hpp"
#include "check.hpp"

using namespace velmio;

namespace {
// Before the tokens signed here expire.
constexpr std::int64_t kNow = 1700000000;

std::int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string secret(in.text());
  if (secret.empty()) secret = "k";
  const std::string_view sub = in.text(), email = in.text(), role = in.text();
  const std::uint8_t flip = in.byte();
  const std::string_view positionBytes = in.text();
  const std::string_view raw = in.rest();

  // Arbitrary text: not a valid token under the key (an HMAC cannot be guessed).
  FUZZ_CHECK(!verifyTokenAt(secret, raw, kNow));

  auto token = signToken(secret, sub, email, role);
  FUZZ_CHECK(token.has_value());
  auto claims = verifyTokenAt(secret, *token, kNow);
  FUZZ_CHECK(claims.has_value());
  FUZZ_CHECK(verifyTokenAt(secret, "Bearer " + *token, kNow).has_value());
  if (fuzz::validUtf8(sub) && fuzz::validUtf8(email) && fuzz::validUtf8(role)) {
    FUZZ_CHECK(claims->sub == sub && claims->email == email && claims->role == role);
  }
  FUZZ_CHECK(!verifyTokenAt(secret + "x", *token, kNow));

  // Remembered once verified; the input's text around it decides alone.
  FUZZ_CHECK(verifyToken(secret, *token).has_value());
  const std::string wrapped[] = {std::string(raw) + "Bearer " + *token + std::string(raw),
                                 std::string(raw) + *token, *token + std::string(raw)};
  for (const auto& header : wrapped)
    FUZZ_CHECK(verifyToken(secret, header).has_value() == verifyTokenAt(secret, header, nowSeconds()).has_value());

  // Positions the input picks, and always the last one (the signature's
  // last character holds bits no byte uses), changed to a byte the input picks.
  std::vector<std::size_t> positions{token->size() - 1};
  for (int k = 0; k < 4 && !positionBytes.empty(); ++k) {
    const std::size_t at = static_cast<unsigned char>(positionBytes[k % positionBytes.size()]) * 256u + k * 97u;
    positions.push_back(at % token->size());
  }
  for (std::size_t i : positions) {
    std::string changed = *token;
    changed[i] = static_cast<char>(changed[i] ^ (flip == 0 ? 1 : flip));
    FUZZ_CHECK(!verifyTokenAt(secret, changed, kNow));
    FUZZ_CHECK(!verifyToken(secret, changed));
  }
  return 0;
}
