// Every request with a token checks its signature with the same key, so each
// thread keeps one keyed context per digest and only starts it over for the
// next text: the key schedule and the library's algorithm lookup are paid once
// per thread and key, not once per request.
#include "auth/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace velmio {

namespace {

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

EVP_MAC* hmacAlgorithm() {
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

struct Keyed {
  std::string digest;
  std::string key;
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx;
};

// A context keyed with key for digest, made on first use in this thread.
EVP_MAC_CTX* keyedContext(std::string_view digest, std::string_view key) {
  thread_local std::array<Keyed, 3> cache;
  thread_local std::size_t next = 0;
  for (auto& k : cache)
    if (k.ctx && k.digest == digest && k.key == key) return k.ctx.get();

  EVP_MAC* mac = hmacAlgorithm();
  if (!mac) return nullptr;
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return nullptr;
  std::string name(digest);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end()};
  if (!EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    params))
    return nullptr;
  Keyed& slot = cache[next];
  next = (next + 1) % cache.size();
  slot = Keyed{std::move(name), std::string(key), std::move(ctx)};
  return slot.ctx.get();
}

}  // namespace

std::optional<std::string> hmacDigest(std::string_view digest, std::string_view key,
                                      std::string_view data) {
  if (key.empty()) return std::nullopt;
  EVP_MAC_CTX* ctx = keyedContext(digest, key);
  // Without a key the context starts over with the key it was made with.
  if (!ctx || !EVP_MAC_init(ctx, nullptr, 0, nullptr)) return std::nullopt;
  if (!EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()))
    return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (!EVP_MAC_final(ctx, out, &len, sizeof out)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace velmio
