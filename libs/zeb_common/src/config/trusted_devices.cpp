#include "zeb_common/config/trusted_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "base/log.h"
#include "zeb_common/password_security.h"
#include "base/utf8.h"

namespace zeb_common::config {

namespace ps = zeb_common::password_security;

namespace {

constexpr std::string_view kTarget = "zeb_common::config";
constexpr std::string_view kRecord = "struct TrustedDevice";
// Nesting of the values skipped inside an entry; deeper text is refused rather than
// recursed into without bound.
constexpr int kMaxDepth = 128;

struct Hooks {
  std::mutex mutex;
  std::function<std::chrono::system_clock::time_point()> clock;
  std::function<void()> after_read;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

void run_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks().mutex);
    hook = hooks().after_read;
  }
  if (hook) hook();
}

void drop_expired(std::vector<TrustedDevice>& devices) {
  const std::int64_t now = trusted_devices_now_ms();
  std::erase_if(devices, [now](const TrustedDevice& d) { return trusted_device_expired(d, now); });
}

void append_json_string(std::string& out, std::string_view raw) {
  const std::string text = utf8::lossy(raw);
  out += '"';
  for (char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(ch));
        else
          out += ch;
    }
  }
  out += '"';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A strict reader of the list's JSON text, straight from the text.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : t_(text) {}

  Result<std::vector<TrustedDevice>> read() {
    if (!utf8::is_valid(t_)) return fail("invalid UTF-8");
    if (!eat('[')) return fail("invalid type, expected a sequence");
    std::vector<TrustedDevice> out;
    if (!eat(']')) {
      for (;;) {
        auto device = entry();
        if (!device.has_value()) return fail(device.error());
        out.push_back(std::move(*device));
        if (eat(']')) break;
        if (!eat(',')) return fail(error_at("expected `,` or `]`"));
      }
    }
    blanks();
    if (pos_ != t_.size()) return fail(error_at("trailing characters"));
    return out;
  }

 private:
  void blanks() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }

  // Skips blanks; consumes `c` when it comes next.
  bool eat(char c) {
    blanks();
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  char peek() {
    blanks();
    return pos_ < t_.size() ? t_[pos_] : '\0';
  }

  std::string error_at(std::string_view what) const { return fmt::format("{} at byte {}", what, pos_); }

  std::string expected(std::string_view what) const {
    return error_at(fmt::format("invalid type, expected {}", what));
  }

  Result<TrustedDevice> entry() {
    const char c = peek();
    if (c == '{') return entry_from_object();
    if (c == '[') return entry_from_array();
    return fail(expected(kRecord));
  }

  Result<> field(std::size_t index, TrustedDevice& d) {
    switch (index) {
      case 0: {
        auto v = hwid();
        if (!v.has_value()) return fail(v.error());
        d.hwid = std::move(*v);
        return {};
      }
      case 1: {
        auto v = integer();
        if (!v.has_value()) return fail(v.error());
        d.time = *v;
        return {};
      }
      default: {
        auto v = string();
        if (!v.has_value()) return fail(v.error());
        (index == 2 ? d.id : index == 3 ? d.name : d.platform) = std::move(*v);
        return {};
      }
    }
  }

  Result<TrustedDevice> entry_from_object() {
    static constexpr std::string_view kKeys[] = {"hwid", "time", "id", "name", "platform"};
    eat('{');
    TrustedDevice d;
    bool seen[5] = {};
    if (!eat('}')) {
      for (;;) {
        if (peek() != '"') return fail(error_at("key must be a string"));
        auto key = string();
        if (!key.has_value()) return fail(key.error());
        if (!eat(':')) return fail(error_at("expected `:`"));
        const auto* it = std::find(std::begin(kKeys), std::end(kKeys), *key);
        if (it == std::end(kKeys)) {
          if (auto r = skip_value(2); !r.has_value()) return fail(r.error());
        } else {
          const auto index = static_cast<std::size_t>(it - std::begin(kKeys));
          if (seen[index]) return fail(error_at(fmt::format("duplicate field `{}`", *key)));
          seen[index] = true;
          if (auto r = field(index, d); !r.has_value()) return fail(r.error());
        }
        if (eat('}')) break;
        if (!eat(',')) return fail(error_at("expected `,` or `}`"));
      }
    }
    for (std::size_t i = 0; i < 5; ++i)
      if (!seen[i]) return fail(error_at(fmt::format("missing field `{}`", kKeys[i])));
    return d;
  }

  Result<TrustedDevice> entry_from_array() {
    eat('[');
    TrustedDevice d;
    for (std::size_t i = 0; i < 5; ++i) {
      if (i > 0 && !eat(','))
        return fail(error_at(fmt::format("invalid length {}, expected {} with 5 elements", i, kRecord)));
      if (i == 0 && peek() == ']')
        return fail(error_at(fmt::format("invalid length 0, expected {} with 5 elements", kRecord)));
      if (auto r = field(i, d); !r.has_value()) return fail(r.error());
    }
    if (!eat(']')) return fail(error_at("trailing characters"));
    return d;
  }

  Result<std::vector<std::uint8_t>> hwid() {
    const char c = peek();
    if (c == '"') {
      auto text = string();
      if (!text.has_value()) return fail(text.error());
      return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    if (c != '[') return fail(expected("a byte array or a string"));
    eat('[');
    std::vector<std::uint8_t> out;
    if (eat(']')) return out;
    for (;;) {
      auto n = integer();
      if (!n.has_value()) return fail(n.error());
      if (*n < 0 || *n > 255) return fail(error_at(fmt::format("invalid value {}, expected u8", *n)));
      out.push_back(static_cast<std::uint8_t>(*n));
      if (eat(']')) return out;
      if (!eat(',')) return fail(error_at("expected `,` or `]`"));
    }
  }

  // The span of a JSON number at the current position (after blanks); empty when there is
  // none. Sets `integral` when it has neither fraction nor exponent.
  std::string_view number(bool& integral) {
    blanks();
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    integral = true;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    const std::size_t int_start = pos_;
    const std::size_t int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && t_[int_start] == '0')) {
      pos_ = start;
      return {};
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (digits() == 0) {
        pos_ = start;
        return {};
      }
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (digits() == 0) {
        pos_ = start;
        return {};
      }
    }
    return t_.substr(start, pos_ - start);
  }

  Result<std::int64_t> integer() {
    bool integral = false;
    const std::string_view n = number(integral);
    if (n.empty() || !integral) return fail(expected("i64"));
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec != std::errc() || end != n.data() + n.size()) return fail(error_at("number out of range for i64"));
    return value;
  }

  Result<std::uint32_t> hex4() {
    if (t_.size() - pos_ < 4) return fail(error_at("EOF while parsing a string"));
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail(error_at("invalid escape"));
    }
    return v;
  }

  Result<std::string> string() {
    if (peek() != '"') return fail(expected("a string"));
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= t_.size()) return fail(error_at("EOF while parsing a string"));
      const char c = t_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return fail(error_at("control character in a string"));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= t_.size()) return fail(error_at("EOF while parsing a string"));
      switch (t_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp.has_value()) return fail(cp.error());
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail(error_at("lone trailing surrogate"));
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (t_.substr(pos_, 2) != "\\u") return fail(error_at("lone leading surrogate"));
            pos_ += 2;
            auto low = hex4();
            if (!low.has_value()) return fail(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail(error_at("lone leading surrogate"));
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *cp);
          break;
        }
        default: return fail(error_at("invalid escape"));
      }
    }
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<> skip_value(int depth) {
    if (depth > kMaxDepth) return fail(error_at("recursion limit exceeded"));
    const char c = peek();
    if (c == '"') {
      auto s = string();
      if (!s.has_value()) return fail(s.error());
      return {};
    }
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      ++pos_;
      if (eat(close)) return {};
      for (;;) {
        if (c == '{') {
          if (peek() != '"') return fail(error_at("key must be a string"));
          if (auto k = string(); !k.has_value()) return fail(k.error());
          if (!eat(':')) return fail(error_at("expected `:`"));
        }
        if (auto r = skip_value(depth + 1); !r.has_value()) return r;
        if (eat(close)) return {};
        if (!eat(',')) return fail(error_at("expected `,`"));
      }
    }
    if (literal("true") || literal("false") || literal("null")) return {};
    bool integral = false;
    if (!number(integral).empty()) return {};
    return fail(error_at("expected value"));
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

bool trusted_device_expired(const TrustedDevice& device, std::int64_t now_ms) {
  // time + lifetime < now, rearranged so that no stored time can overflow.
  return device.time < now_ms - TRUSTED_DEVICE_LIFETIME_MS;
}

std::int64_t trusted_devices_now_ms() {
  std::function<std::chrono::system_clock::time_point()> clock;
  {
    std::lock_guard lock(hooks().mutex);
    clock = hooks().clock;
  }
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const TrustedDevice& d = devices[i];
    if (i != 0) out += ',';
    out += "{\"hwid\":[";
    for (std::size_t b = 0; b < d.hwid.size(); ++b) {
      if (b != 0) out += ',';
      out += std::to_string(d.hwid[b]);
    }
    out += "],\"time\":";
    out += std::to_string(d.time);
    out += ",\"id\":";
    append_json_string(out, d.id);
    out += ",\"name\":";
    append_json_string(out, d.name);
    out += ",\"platform\":";
    append_json_string(out, d.platform);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text) {
  return ListReader(text).read();
}

TrustedDevicesCache& TRUSTED_DEVICES_CACHE() {
  static TrustedDevicesCache cache;
  return cache;
}

void invalidate_trusted_devices_cache() {
  TrustedDevicesCache& cache = TRUSTED_DEVICES_CACHE();
  std::unique_lock lock(cache.mutex);
  cache.list.clear();
  cache.loaded = false;
  ++cache.generation;
}

void Config::set_trusted_devices(std::vector<TrustedDevice> devices) {
  drop_expired(devices);
  const std::string json = trusted_devices_to_json(devices);
  if (json.size() > TRUSTED_DEVICES_MAX_BYTES) {
    LOG_ERROR(kTarget, "Trusted devices too large: {}", json.size());
    return;
  }
  std::string stored = ps::encrypt_value_for_storage(json, ps::TRUSTED_DEVICES_MAX_CHARS);
  Shared<Config2>& c2 = CONFIG2();
  std::unique_lock lock(c2.mutex);
  c2.value.trusted_devices = std::move(stored);
  Config2::store(c2.value);
  TrustedDevicesCache& cache = TRUSTED_DEVICES_CACHE();
  std::unique_lock cache_lock(cache.mutex);
  cache.list = std::move(devices);
  cache.loaded = true;
  ++cache.generation;
}

std::vector<TrustedDevice> Config::get_trusted_devices() {
  TrustedDevicesCache& cache = TRUSTED_DEVICES_CACHE();
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(cache.mutex);
    if (cache.loaded) return cache.list;
    generation = cache.generation;
  }
  std::string stored;
  {
    Shared<Config2>& c2 = CONFIG2();
    std::shared_lock lock(c2.mutex);
    stored = c2.value.trusted_devices;
  }
  run_read_hook();
  auto plain = ps::decrypt_stored_value(stored);
  if (!plain.decrypted) return {};
  auto read = trusted_devices_from_json(plain.text);
  std::vector<TrustedDevice> devices = read.has_value() ? std::move(*read) : std::vector<TrustedDevice>{};
  const std::size_t before = devices.size();
  drop_expired(devices);
  if (devices.size() != before) {
    Config::set_trusted_devices(devices);
    return devices;
  }
  std::unique_lock lock(cache.mutex);
  // A change of the stored text since this read started wins over what was decrypted.
  if (cache.generation == generation) {
    cache.list = devices;
    cache.loaded = true;
  }
  return devices;
}

std::string Config::get_trusted_devices_json() { return trusted_devices_to_json(Config::get_trusted_devices()); }

void Config::remove_trusted_devices(const std::vector<std::vector<std::uint8_t>>& hwids) {
  std::vector<TrustedDevice> devices = Config::get_trusted_devices();
  std::erase_if(devices, [&](const TrustedDevice& d) {
    return std::find(hwids.begin(), hwids.end(), d.hwid) != hwids.end();
  });
  Config::set_trusted_devices(std::move(devices));
}

namespace detail {
void set_trusted_devices_clock_for_test(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(hooks().mutex);
  hooks().clock = std::move(clock);
}

void set_trusted_devices_read_hook_for_test(std::function<void()> hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().after_read = std::move(hook);
}

void reset_trusted_devices_cache_for_test() { invalidate_trusted_devices_cache(); }
}  // namespace detail

}  // namespace zeb_common::config
