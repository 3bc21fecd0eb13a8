// UTF-8 checks and conversions on byte strings held in std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeb_common::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (the maximal-subpart rule).
std::string lossy(std::string_view bytes);

// Number of Unicode scalar values in `text`; an ill-formed sequence counts as one per
// replacement character lossy() would produce.
std::size_t char_count(std::string_view text);

// `text` without leading and trailing Unicode white space (White_Space property).
// Ill-formed bytes are not white space.
std::string_view trim(std::string_view text);

}  // namespace zeb_common::utf8
