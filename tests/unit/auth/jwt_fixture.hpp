#pragma once
// Builds compact tokens from raw header and payload texts, so that tests can
// produce tokens the service would never issue.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

#include "auth/base64url.hpp"

namespace velmio::test {

inline std::string hmacRaw(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// header.payload signed with md under key (no signature when md is null).
inline std::string makeToken(const EVP_MD* md, std::string_view key, std::string_view header,
                             std::string_view payload) {
  std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payload);
  std::string sig = md ? base64UrlEncode(hmacRaw(md, key, input)) : "";
  return input + "." + sig;
}

}  // namespace velmio::test
