// Access tokens. A token signed here verifies under its key and gives back
// its claims; any one-byte change of it, or another key, does not verify.
// Arbitrary text never verifies and never breaks the reader.
#include <string>
#include <vector>

#include "auth/token.hpp"
#include "auth/token_at.hpp"
#include "check.hpp"

using namespace velmio;

namespace {
// Before the tokens signed here expire.
constexpr std::int64_t kNow = 1700000000;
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
  }
  return 0;
}
