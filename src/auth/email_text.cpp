/*
 * Trims, folds and checks typed addresses byte by byte with ASCII rules, whatever the locale.
 * emailKey starts from trimmedEmail, but looksLikeEmail trims nothing, so white space left around
 * an address makes it fail.
 */
#include "auth/email_text.hpp"

#include <algorithm>

namespace velmio {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool usableByte(unsigned char c) { return c > ' ' && c != 0x7f; }

}  // namespace

std::string trimmedEmail(std::string_view typed) {
  while (!typed.empty() && isSpace(static_cast<unsigned char>(typed.front()))) typed.remove_prefix(1);
  while (!typed.empty() && isSpace(static_cast<unsigned char>(typed.back()))) typed.remove_suffix(1);
  return std::string(typed);
}

std::string emailKey(std::string_view typed) {
  std::string key = trimmedEmail(typed);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool looksLikeEmail(std::string_view s) {
  constexpr std::size_t kMaxLength = 254;
  const auto at = s.find('@');
  // at == 0 means nothing stands before the "@"; a length of exactly 254 still passes.
  if (at == std::string_view::npos || at == 0 || s.size() > kMaxLength) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return usableByte(static_cast<unsigned char>(c)); }))
    return false;
  std::string_view domain = s.substr(at + 1);
  if (domain.empty()) return false;
  // Every label between dots holds something: "a@b", "a@b.c"; not "a@.b", "a@b.", "a@b..c".
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    const auto end = dot == std::string_view::npos ? domain.size() : dot;
    // For "b..c" the second round starts at 2 and finds the dot at 2: an empty label. After a
    // final dot, start equals the size and fails here too.
    if (end == start) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace velmio
