#include "base/utf8.h"

#include <cstdint>

namespace zeb_common::utf8 {

namespace {

// Length of the well-formed sequence at the start of `s`, or 0 when it is ill-formed; in the
// latter case `bad` receives the length of the maximal subpart to replace (at least 1).
// `cp` receives the decoded scalar value.
std::size_t decode(std::string_view s, std::size_t& bad, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = b(0);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    std::uint8_t t = b(i);
    std::uint8_t tlo = i == 1 ? lo : 0x80, thi = i == 1 ? hi : 0xBF;
    if (t < tlo || t > thi) return 0;
    cp = (cp << 6) | (t & 0x3F);
    bad = i + 1;
  }
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Calls f(offset, length, valid, cp) for each sequence of `s`.
template <class F>
void for_each(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 1;
    char32_t cp = 0;
    std::size_t n = decode(s.substr(i), bad, cp);
    if (n == 0) {
      if (!f(i, bad, false, cp)) return;
      i += bad;
    } else {
      if (!f(i, n, true, cp)) return;
      i += n;
    }
  }
}

}  // namespace

bool is_valid(std::string_view bytes) {
  bool ok = true;
  for_each(bytes, [&](std::size_t, std::size_t, bool valid, char32_t) { return ok = valid; });
  return ok;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each(bytes, [&](std::size_t at, std::size_t n, bool valid, char32_t) {
    if (valid)
      out.append(bytes.substr(at, n));
    else
      out.append("\xEF\xBF\xBD");
    return true;
  });
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for_each(text, [&](std::size_t, std::size_t, bool, char32_t) { return ++count, true; });
  return count;
}

std::string_view trim(std::string_view text) {
  std::size_t first = text.size(), last = 0;
  for_each(text, [&](std::size_t at, std::size_t n, bool valid, char32_t cp) {
    if (!valid || !is_white_space(cp)) {
      if (first == text.size()) first = at;
      last = at + n;
    }
    return true;
  });
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

}  // namespace zeb_common::utf8
