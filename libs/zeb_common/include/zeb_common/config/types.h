// Small types shared by the settings records and the option layers.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

namespace zeb_common::config {

// Option key to option value. Ordered so that every writer of an options map (the TOML
// store, the IPC JSON writer) produces the same text for the same map; readers must not
// rely on the order.
using OptionMap = std::map<std::string, std::string>;

// A process-wide value behind a read-write lock: take `mutex` shared to read `value`,
// exclusively to change it.
template <class T>
struct Shared {
  mutable std::shared_mutex mutex;
  T value{};
};

}  // namespace zeb_common::config
