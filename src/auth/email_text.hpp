#pragma once
// E-mail addresses as people type them: white space around them and letter
// case do not make another address.
#include <string>
#include <string_view>

namespace velmio {

// The address without the white space around it.
std::string trimmedEmail(std::string_view typed);
// The form two addresses are compared in: trimmed, ASCII letters in lower
// case (the statements compare lower(email) the same way).
std::string emailKey(std::string_view typed);
// Whether a trimmed address has the shape local@domain: one "@", something
// on each side, no white space or control character, and a domain of dotted
// labels none of them empty.
bool looksLikeEmail(std::string_view trimmed);

}  // namespace velmio
