#include "base/utf8.h"

#include <cstdint>
#include <cstring>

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
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const e = p + bytes.size();
  constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
  for (;;) {
    // Thirty-two, then eight ASCII bytes at a time: texts are mostly ASCII.
    for (std::uint64_t w[4]; e - p >= 32; p += 32) {
      std::memcpy(w, p, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & HIGHS) != 0) break;
    }
    for (std::uint64_t w; e - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if ((w & HIGHS) != 0) break;
    }
    if (p == e) return true;
    if (e - p < 8 && bytes.size() >= 8) {
      // Fewer than eight left: the last eight bytes, which end the text, all ASCII.
      std::uint64_t w;
      std::memcpy(&w, e - 8, 8);
      if ((w & HIGHS) == 0) return true;
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (e - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // E0 needs A0.. (no overlong form), ED needs ..9F (no surrogate).
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (e - p < 3 || p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // F0 needs 90.. (no overlong form), F4 needs ..8F (nothing above U+10FFFF).
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (e - p < 4 || p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
      p += 4;
    } else {
      return false;
    }
  }
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_scalar(std::string& out, char32_t cp) {
  append(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : cp);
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
