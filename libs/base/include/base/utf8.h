// UTF-8 checks and conversions on byte strings held in std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeb_common::utf8 {

// True when `bytes` is well-formed UTF-8 as a whole (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no cut-off sequence).
bool is_valid(std::string_view bytes);

// Appends the UTF-8 form of `cp`, which must be at most U+10FFFF. A surrogate gets its
// three-byte form, which is not well-formed UTF-8: callers that need valid text pass only
// scalar values (see append_scalar).
void append(std::string& out, char32_t cp);

// Appends `cp` when it is a Unicode scalar value, else U+FFFD (a surrogate, or a value
// above U+10FFFF), so the result stays well-formed.
void append_scalar(std::string& out, char32_t cp);

// `bytes` with every ill-formed sequence replaced by U+FFFD (the maximal-subpart rule).
std::string lossy(std::string_view bytes);

// Number of Unicode scalar values in `text`; an ill-formed sequence counts as one per
// replacement character lossy() would produce.
std::size_t char_count(std::string_view text);

// `text` without leading and trailing Unicode white space (White_Space property).
// Ill-formed bytes are not white space.
std::string_view trim(std::string_view text);

}  // namespace zeb_common::utf8
