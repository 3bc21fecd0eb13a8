// Where a call was made, for the debug records that name the source location of a failure.
#pragma once

// Column of the caller, as a default argument. clang 14 has the builtin but no
// std::source_location; g++ has std::source_location but not the builtin.
#if defined(__clang__)
#define VANTREL_CALLER_COLUMN __builtin_COLUMN()
#else
#include <source_location>
#define VANTREL_CALLER_COLUMN std::source_location::current().column()
#endif

namespace zeb_common {

struct CallSite {
  const char* file;  // relative to the repository root (-fmacro-prefix-map)
  unsigned line;
  unsigned column;

  // The place of the call to current().
  static CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                          unsigned column = VANTREL_CALLER_COLUMN) {
    return {file, line, column};
  }
};

}  // namespace zeb_common
