#include "zeb_common/config/trusted_devices.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <type_traits>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "base/log.h"
#include "zeb_common/password_security.h"
#include "base/utf8.h"
#include "zeb_common/json/reader.h"
#include "zeb_common/json/writer.h"

namespace zeb_common::config {

namespace ps = zeb_common::password_security;
namespace json = zeb_common::json;

namespace {

constexpr std::string_view kTarget = "zeb_common::config";
constexpr std::string_view kRecord = "struct TrustedDevice";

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

// A stored time or hwid byte: an integer without fraction or exponent; -0 is the integer 0.
template <class I>
json::JsonResult<I> integer(json::JsonReader& r, std::string_view expected) {
  auto n = r.read_number(expected);
  JSON_TRY(n);
  if (n->kind == json::JsonNumber::Kind::Float && n->text == "-0") return I{0};
  switch (n->kind) {
    case json::JsonNumber::Kind::UInt:
      if (n->uint <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(n->uint);
      break;
    case json::JsonNumber::Kind::Int:
      if (std::is_signed_v<I> && n->sint >= static_cast<std::int64_t>(std::numeric_limits<I>::min()))
        return static_cast<I>(n->sint);
      break;
    case json::JsonNumber::Kind::Float:
      return json::invalid_type("floating point", expected);
  }
  return json::invalid_value(n->text, expected);
}

// An array of integers 0 to 255, or a string taken as its UTF-8 bytes.
json::JsonResult<> read_hwid(json::JsonReader& r, TrustedDevice& d) {
  d.hwid.clear();
  if (r.peek_token() == json::JsonToken::String) {
    auto text = r.read_str();
    JSON_TRY(text);
    d.hwid.assign(text->begin(), text->end());
    return {};
  }
  JSON_TRY(r.begin_array("a byte array or a string"));
  for (std::size_t i = 0;; ++i) {
    auto more = r.has_element(i);
    JSON_TRY(more);
    if (!*more) return {};
    auto b = integer<std::uint8_t>(r, "u8");
    JSON_TRY(b);
    d.hwid.push_back(*b);
  }
}

json::JsonResult<> read_text(json::JsonReader& r, std::string& out) {
  auto text = r.read_string();
  JSON_TRY(text);
  out = std::move(*text);
  return {};
}

// Texts are written as U+FFFD where they are not well-formed UTF-8, so the list is
// always a text the reader takes.
void write_text(std::string& out, std::string_view text) { json::write_json_string(out, utf8::lossy(text)); }

// The fields of an entry, in the written order (also the order of the array form).
struct Field {
  std::string_view name;
  json::JsonResult<> (*read)(json::JsonReader&, TrustedDevice&);
  void (*write)(std::string&, const TrustedDevice&);
};
constexpr Field FIELDS[] = {
    {"hwid", read_hwid,
     [](std::string& out, const TrustedDevice& d) {
       out += '[';
       for (std::size_t b = 0; b < d.hwid.size(); ++b) {
         if (b != 0) out += ',';
         out += std::to_string(d.hwid[b]);
       }
       out += ']';
     }},
    {"time",
     [](json::JsonReader& r, TrustedDevice& d) -> json::JsonResult<> {
       auto t = integer<std::int64_t>(r, "i64");
       JSON_TRY(t);
       d.time = *t;
       return {};
     },
     [](std::string& out, const TrustedDevice& d) { out += std::to_string(d.time); }},
    {"id", [](json::JsonReader& r, TrustedDevice& d) { return read_text(r, d.id); },
     [](std::string& out, const TrustedDevice& d) { write_text(out, d.id); }},
    {"name", [](json::JsonReader& r, TrustedDevice& d) { return read_text(r, d.name); },
     [](std::string& out, const TrustedDevice& d) { write_text(out, d.name); }},
    {"platform", [](json::JsonReader& r, TrustedDevice& d) { return read_text(r, d.platform); },
     [](std::string& out, const TrustedDevice& d) { write_text(out, d.platform); }},
};
constexpr std::array<std::string_view, std::size(FIELDS)> FIELD_NAMES = [] {
  std::array<std::string_view, std::size(FIELDS)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = FIELDS[i].name;
  return names;
}();

// Skipped members are checked as if read and spend budget, with room for the list, the
// entry and 127 levels inside a skipped value.
constexpr int kBudget = 130;

json::JsonResult<std::vector<TrustedDevice>> read_list(std::string_view text) {
  json::JsonReader r(text, kBudget, json::JsonReader::Skipping::AsRead);
  std::vector<TrustedDevice> out;
  auto n = json::read_array(r, "a sequence", [&](json::JsonReader& rr, std::size_t) -> json::JsonResult<> {
    TrustedDevice d;
    JSON_TRY(json::read_struct_fields_or_array(rr, kRecord, FIELD_NAMES, [&](std::size_t i, json::JsonReader& fr) {
      return FIELDS[i].read(fr, d);
    }));
    out.push_back(std::move(d));
    return {};
  });
  JSON_TRY(n);
  if (!r.at_end()) return json::json_fail(json::JsonErrorKind::TrailingCharacters, "trailing characters");
  return out;
}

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
    if (i != 0) out += ',';
    out += '{';
    for (std::size_t f = 0; f < std::size(FIELDS); ++f) {
      if (f != 0) out += ',';
      json::write_json_string(out, FIELDS[f].name);
      out += ':';
      FIELDS[f].write(out, devices[i]);
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text) {
  if (!utf8::is_valid(text)) return fail("invalid UTF-8");
  auto list = read_list(text);
  if (!list.has_value()) return fail(list.error().description);
  return std::move(*list);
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
