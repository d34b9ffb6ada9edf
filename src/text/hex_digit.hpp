#pragma once
// The value of one hexadecimal digit, either case: percent escapes, the
// escapes of JSON texts and bytea text all read theirs here.

namespace velmio {

// 0 to 15, or -1 when c is not a hexadecimal digit.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velmio
