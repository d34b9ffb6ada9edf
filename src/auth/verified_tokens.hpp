#pragma once
// Tokens this thread has verified lately, so that a client sending the same
// token request after request pays for its signature and claims once.
//
// Entries are keyed by the token itself (the text the verifier checks, without
// the "Bearer " prefix and the white space around it), so spellings of one
// header that differ only in padding share one entry. The table is bounded by
// entry count and by bytes; when either bound would be passed it starts over.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/token.hpp"

namespace velmio {

class VerifiedTokens {
 public:
  // Bytes a table may hold unless VERIFIED_TOKENS_KB says otherwise.
  static constexpr std::size_t kDefaultBytes = std::size_t(4) << 20;

  explicit VerifiedTokens(std::size_t capacity = 4096, std::size_t maxBytes = kDefaultBytes)
      : capacity_(capacity), maxBytes_(maxBytes) {}

  // The claims of a token verified before under this secret, while its time
  // claims still allow it at now; nullopt otherwise.
  std::optional<JwtClaims> find(std::string_view secret, std::string_view token, std::int64_t now) const;

  // Records a token that verified under this secret. A token whose entry alone
  // would take more than the byte bound is not kept.
  void remember(std::string_view secret, std::string_view token, const JwtClaims& claims);

  std::size_t size() const { return byToken_.size(); }
  // What the entries take, as counted against the byte bound.
  std::size_t bytes() const { return bytes_; }

  // The bytes counted for one entry: its texts and a fixed share for the
  // table's own node and the claims record.
  static std::size_t entryBytes(std::string_view token, const JwtClaims& claims);

 private:
  void clear();

  std::size_t capacity_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  std::string secret_;
  // Looked up by the token's own text, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, JwtClaims, TextHash, std::equal_to<>> byToken_;
};

// The calling thread's own table, bounded by VERIFIED_TOKENS_KB (read once,
// when the process starts) or kDefaultBytes.
VerifiedTokens& verifiedTokensOfThisThread();

}  // namespace velmio
