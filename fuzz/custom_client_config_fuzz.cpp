// The custom client configuration: base64 text, then one JSON object, then the sorting of the
// default and override settings into their key groups. The input is used as the file's text
// itself (mode byte even) or as the JSON that the target encodes first (odd), so that the JSON
// reader and the key classification see arbitrary documents. Whatever it holds, applying it
// never crashes, and when it is a JSON object: a string "app-name" becomes the application
// name, every other top-level string is a preset setting with its value, and every string
// member of "default-settings" or "override-settings" lands in a map of its pass under its
// own name in hyphen form or a key whose hyphen form that is.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/custom_client_config.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/password_security.h"
#include "fuzz_check.h"

namespace cfg = zeb_common::config;
using nlohmann::json;

namespace {

std::string hyphen_form(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

bool layer_holds(const cfg::OptionLayer& layer, const std::string& hyphen) {
  std::shared_lock lock(layer.mutex);
  for (const auto& [key, value] : layer.value)
    if (hyphen_form(key) == hyphen) return true;
  return false;
}

void check_pass(const json& members, bool is_override) {
  if (!members.is_object()) return;
  const cfg::OptionLayer* layers[] = {
      is_override ? &cfg::OVERRIDE_DISPLAY_SETTINGS() : &cfg::DEFAULT_DISPLAY_SETTINGS(),
      is_override ? &cfg::OVERRIDE_LOCAL_SETTINGS() : &cfg::DEFAULT_LOCAL_SETTINGS(),
      is_override ? &cfg::OVERRIDE_SETTINGS() : &cfg::DEFAULT_SETTINGS(), &cfg::BUILTIN_SETTINGS()};
  for (const auto& [name, value] : members.items()) {
    if (!value.is_string()) continue;
    const std::string hyphen = hyphen_form(name);
    bool found = false;
    for (const auto* layer : layers) found = found || layer_holds(*layer, hyphen);
    FUZZ_CHECK(found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool encode = data[0] & 1;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text =
      encode ? zeb_common::password_security::base64_encode(
                   {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})
             : body;

  cfg::detail::reset_option_layers_for_test();
  cfg::set_app_name(std::string(cfg::DEFAULT_APP_NAME));
  libvantrel::common::apply_custom_client_config(text);

  auto decoded = zeb_common::password_security::base64_decode(text);
  if (!decoded) {
    FUZZ_CHECK(cfg::app_name() == cfg::DEFAULT_APP_NAME);
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (bytes.starts_with("\xEF\xBB\xBF")) return 0;
  const json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return 0;

  if (auto it = doc.find("app-name"); it != doc.end() && it->is_string())
    FUZZ_CHECK(cfg::app_name() == it->get<std::string>());
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string() || key == "app-name" || key == "default-settings" || key == "override-settings") continue;
    std::shared_lock lock(cfg::PRESET_SETTINGS().mutex);
    auto found = cfg::PRESET_SETTINGS().value.find(key);
    FUZZ_CHECK(found != cfg::PRESET_SETTINGS().value.end() && found->second == value.get<std::string>());
  }
  if (auto it = doc.find("default-settings"); it != doc.end()) check_pass(*it, false);
  if (auto it = doc.find("override-settings"); it != doc.end()) check_pass(*it, true);
  return 0;
}
