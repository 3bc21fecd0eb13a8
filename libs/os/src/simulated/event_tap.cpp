#include "os/event_tap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "event_stream.h"

namespace os::cg {

struct MachPort {
  std::atomic<int> refs{1};
  sim::TapInfo info;
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
};

struct RunLoopSource {
  std::atomic<int> refs{1};
  CFMachPortRef port = nullptr;  // holds a reference
  bool in_main_run_loop = false;
};

struct RunLoop {};

namespace {

struct Taps {
  std::mutex mu;
  bool creation_fails = false;
  std::vector<CFMachPortRef> live;        // creation order
  std::vector<CFRunLoopSourceRef> sources;  // alive
};

Taps& tap_registry() {
  static Taps t;
  return t;
}

bool serving(const Taps& t, CFMachPortRef tap) {
  if (!tap->info.enabled) return false;
  return std::any_of(t.sources.begin(), t.sources.end(),
                     [tap](CFRunLoopSourceRef s) { return s->port == tap && s->in_main_run_loop; });
}

void retain(CFMachPortRef tap) { tap->refs.fetch_add(1); }

struct Call {
  CFMachPortRef tap;
  CGEventTapCallBack callback;
  void* user_info;
};

// The callbacks to call, each tap retained; the caller releases them.
std::vector<Call> collect(bool (*wanted)(const Taps&, CFMachPortRef, const void*), const void* arg) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  std::vector<Call> calls;
  for (CFMachPortRef tap : t.live) {
    if (!wanted(t, tap, arg)) continue;
    retain(tap);
    calls.push_back({tap, tap->callback, tap->user_info});
  }
  return calls;
}

struct EventAt {
  CGEventTapLocation location;
  CGEventType type;
};

}  // namespace

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                               CGEventTapOptions options, CGEventMask mask, CGEventTapCallBack callback,
                               void* user_info) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  if (t.creation_fails || !callback) return nullptr;
  auto* tap = new MachPort;
  tap->info = {location, placement, options, mask, false, false};
  tap->callback = callback;
  tap->user_info = user_info;
  t.live.push_back(tap);
  return tap;
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  tap->info.enabled = enable;
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  return tap->info.enabled;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, std::int64_t) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  retain(port);
  auto* s = new RunLoopSource;
  s->port = port;
  t.sources.push_back(s);
  return s;
}

CFRunLoopRef CFRunLoopGetMain() {
  static RunLoop main_loop;
  return &main_loop;
}

void CFRunLoopAddSource(CFRunLoopRef run_loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  if (run_loop == CFRunLoopGetMain() && std::string_view(mode) == kCFRunLoopCommonModes) {
    source->in_main_run_loop = true;
  }
}

void CFRunLoopRemoveSource(CFRunLoopRef run_loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  if (run_loop == CFRunLoopGetMain() && std::string_view(mode) == kCFRunLoopCommonModes) {
    source->in_main_run_loop = false;
  }
}

void CFRelease(CFMachPortRef tap) {
  if (!tap || tap->refs.fetch_sub(1) != 1) return;
  auto& t = tap_registry();
  {
    std::lock_guard lock(t.mu);
    std::erase(t.live, tap);
  }
  delete tap;
}

void CFRelease(CFRunLoopSourceRef source) {
  if (!source || source->refs.fetch_sub(1) != 1) return;
  auto& t = tap_registry();
  {
    std::lock_guard lock(t.mu);
    std::erase(t.sources, source);
  }
  CFRelease(source->port);
  delete source;
}

namespace detail {

CGEventRef pass_through_taps(CGEventTapLocation location, CGEventRef event) {
  const EventAt at{location, CGEventGetType(event)};
  auto calls = collect(
      [](const Taps& t, CFMachPortRef tap, const void* arg) {
        const auto* e = static_cast<const EventAt*>(arg);
        return tap->info.location == e->location && (tap->info.mask & CGEventMaskBit(e->type)) != 0 &&
               serving(t, tap);
      },
      &at);
  for (const auto& call : calls) {
    if (event) event = call.callback(nullptr, at.type, event, call.user_info);
    CFRelease(call.tap);
  }
  return event;
}

}  // namespace detail

namespace sim {

void set_tap_creation_fails(bool fails) {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  t.creation_fails = fails;
}

std::vector<TapInfo> taps() {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  std::vector<TapInfo> out;
  for (CFMachPortRef tap : t.live) {
    TapInfo info = tap->info;
    info.in_main_run_loop = std::any_of(t.sources.begin(), t.sources.end(), [tap](CFRunLoopSourceRef s) {
      return s->port == tap && s->in_main_run_loop;
    });
    out.push_back(info);
  }
  return out;
}

std::size_t live_run_loop_sources() {
  auto& t = tap_registry();
  std::lock_guard lock(t.mu);
  return t.sources.size();
}

CGEventRef feed_event(CGEventTapLocation location, CGEventRef event) {
  return detail::pass_through_taps(location, event);
}

void disable_taps(CGEventType type) {
  auto calls = collect(
      [](const Taps&, CFMachPortRef tap, const void*) {
        if (!tap->info.enabled) return false;
        tap->info.enabled = false;
        return true;
      },
      nullptr);
  for (const auto& call : calls) {
    CGEventRef notice = make_event(EventRecord{});
    CGEventRef out = call.callback(nullptr, type, notice, call.user_info);
    if (out != notice) CFRelease(out);
    CFRelease(notice);
    CFRelease(call.tap);
  }
}

}  // namespace sim

}  // namespace os::cg
