#include "ui_interface/ui_interface.h"

#include <mutex>
#include <optional>

#include "zeb_common/config/config.h"

namespace libvantrel::ui_interface {

namespace {
struct OptionsSnapshot {
  std::mutex mutex;
  std::optional<zeb_common::config::OptionMap> options;
};
OptionsSnapshot& options_snapshot() {
  static OptionsSnapshot snapshot;
  return snapshot;
}
}  // namespace

std::string ui_option_value(std::string_view key) {
  auto& snapshot = options_snapshot();
  std::lock_guard lock(snapshot.mutex);
  if (!snapshot.options) snapshot.options = zeb_common::config::Config::get_options();
  auto it = snapshot.options->find(std::string(key));
  return it == snapshot.options->end() ? std::string() : it->second;
}

namespace detail {
void reset_options_snapshot_for_test() {
  auto& snapshot = options_snapshot();
  std::lock_guard lock(snapshot.mutex);
  snapshot.options.reset();
}
}  // namespace detail

}  // namespace libvantrel::ui_interface
