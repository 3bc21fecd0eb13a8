#include "os/cg_display.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace os::cg {

namespace {

struct Failure {
  CGError error = kCGErrorSuccess;
  std::size_t times = 0;

  // The error of the next call, counting it down.
  CGError take() {
    if (times == 0) return kCGErrorSuccess;
    if (times != SIZE_MAX) --times;
    return error;
  }
};

struct SimDisplay {
  sim::Display script;
  bool online = true;
  sim::Gamma shown;
  Failure reads, writes;
  std::size_t writes_done = 0;
};

struct Displays {
  std::mutex mu;
  std::vector<SimDisplay> all;  // in the desktop's order
  std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> callbacks;
  std::size_t color_sync_restores = 0;

  SimDisplay* find(CGDirectDisplayID id) {
    for (auto& d : all) {
      if (d.script.id == id) return &d;
    }
    return nullptr;
  }
  SimDisplay* find_online(CGDirectDisplayID id) {
    SimDisplay* d = find(id);
    return d && d->online ? d : nullptr;
  }
};

Displays& displays() {
  static Displays d;
  return d;
}

}  // namespace

CGError CGGetOnlineDisplayList(std::uint32_t max_displays, CGDirectDisplayID* ids, std::uint32_t* count) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  std::uint32_t n = 0;
  for (const auto& d : s.all) {
    if (!d.online) continue;
    if (ids) {
      if (n == max_displays) break;
      ids[n] = d.script.id;
    }
    ++n;
  }
  *count = n;
  return kCGErrorSuccess;
}

bool CGDisplayCopyUUIDText(CGDirectDisplayID display, char* buffer, std::size_t size) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find(display);
  if (!d || !d->script.uuid || d->script.uuid->size() + 1 > size) return false;
  std::memcpy(buffer, d->script.uuid->data(), d->script.uuid->size());
  buffer[d->script.uuid->size()] = '\0';
  return true;
}

std::uint32_t CGDisplayGammaTableCapacity(CGDirectDisplayID display) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find_online(display);
  return d ? d->script.capacity : 0;
}

CGError CGGetDisplayTransferByTable(CGDirectDisplayID display, std::uint32_t capacity, CGGammaValue* red,
                                    CGGammaValue* green, CGGammaValue* blue, std::uint32_t* sample_count) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find_online(display);
  if (!d) return kCGErrorIllegalArgument;
  if (CGError e = d->reads.take()) return e;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, d->shown.red.size()));
  std::copy_n(d->shown.red.begin(), n, red);
  std::copy_n(d->shown.green.begin(), n, green);
  std::copy_n(d->shown.blue.begin(), n, blue);
  *sample_count = n;
  return kCGErrorSuccess;
}

CGError CGSetDisplayTransferByTable(CGDirectDisplayID display, std::uint32_t table_size, const CGGammaValue* red,
                                    const CGGammaValue* green, const CGGammaValue* blue) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find_online(display);
  if (!d || table_size == 0 || d->script.capacity == 0) return kCGErrorIllegalArgument;
  if (CGError e = d->writes.take()) return e;
  d->shown.red.assign(red, red + table_size);
  d->shown.green.assign(green, green + table_size);
  d->shown.blue.assign(blue, blue + table_size);
  ++d->writes_done;
  return kCGErrorSuccess;
}

void CGDisplayRestoreColorSyncSettings() {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  for (auto& d : s.all) {
    if (d.online) d.shown = sim::calibrated_gamma(d.script.capacity);
  }
  ++s.color_sync_restores;
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  const std::pair entry{callback, user_info};
  if (std::find(s.callbacks.begin(), s.callbacks.end(), entry) == s.callbacks.end()) s.callbacks.push_back(entry);
  return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  std::erase(s.callbacks, std::pair{callback, user_info});
  return kCGErrorSuccess;
}

namespace sim {

Gamma calibrated_gamma(std::uint32_t capacity) {
  Gamma g;
  for (std::uint32_t i = 0; i < capacity; ++i) {
    const float v = capacity > 1 ? static_cast<float>(i) / static_cast<float>(capacity - 1) : 1.0f;
    g.red.push_back(v);
    g.green.push_back(v);
    g.blue.push_back(v);
  }
  return g;
}

void reset_displays() {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  s.all.clear();
  s.callbacks.clear();
  s.color_sync_restores = 0;
}

void add_display(const Display& display) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay d;
  d.script = display;
  d.shown = calibrated_gamma(display.capacity);
  s.all.push_back(std::move(d));
}

void set_display_online(CGDirectDisplayID display, bool online) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  if (SimDisplay* d = s.find(display)) d->online = online;
}

void fail_gamma_reads(CGDirectDisplayID display, CGError error, std::size_t times) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  if (SimDisplay* d = s.find(display)) d->reads = {error, times};
}

void fail_gamma_writes(CGDirectDisplayID display, CGError error, std::size_t times) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  if (SimDisplay* d = s.find(display)) d->writes = {error, times};
}

Gamma gamma(CGDirectDisplayID display) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find(display);
  return d ? d->shown : Gamma{};
}

void set_gamma(CGDirectDisplayID display, const Gamma& tables) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  if (SimDisplay* d = s.find(display)) d->shown = tables;
}

bool is_black(CGDirectDisplayID display) {
  const Gamma g = gamma(display);
  auto zero = [](const std::vector<CGGammaValue>& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](CGGammaValue v) { return v == 0.0f; });
  };
  return zero(g.red) && zero(g.green) && zero(g.blue);
}

std::size_t gamma_writes(CGDirectDisplayID display) {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  SimDisplay* d = s.find(display);
  return d ? d->writes_done : 0;
}

std::size_t color_sync_restores() {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  return s.color_sync_restores;
}

void fire_reconfiguration(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags) {
  std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> callbacks;
  {
    auto& s = displays();
    std::lock_guard lock(s.mu);
    callbacks = s.callbacks;
  }
  for (auto [callback, user_info] : callbacks) callback(display, flags, user_info);
}

std::size_t reconfiguration_callbacks() {
  auto& s = displays();
  std::lock_guard lock(s.mu);
  return s.callbacks.size();
}

}  // namespace sim

}  // namespace os::cg
