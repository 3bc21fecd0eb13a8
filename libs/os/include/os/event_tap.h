// Event taps: a callback that sees, and may drop or replace, every event of chosen types
// at one place in the desktop's event stream, served by a run-loop source on the main run
// loop.
//
// The names follow the desktop framework the product is written against. On this machine a
// simulated desktop stands in: an event posted with CGEventPost (os/cg_event.h) at a tap's
// location goes through the enabled taps there whose source is in the main run loop, in
// the order they were created; tests also feed taps events with chosen fields, and disable
// taps as the system does after a timeout or user input, which calls the callback once with
// the matching type. Callbacks run on the thread that posts or feeds the event. Every
// function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/cg_event.h"

namespace os::cg {

using CGEventMask = std::uint64_t;
using CGEventTapPlacement = std::uint32_t;
using CGEventTapOptions = std::uint32_t;
using CGEventTapProxy = void*;
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                          void* user_info);

inline constexpr CGEventTapPlacement kCGHeadInsertEventTap = 0;
inline constexpr CGEventTapPlacement kCGTailAppendEventTap = 1;
// An active tap, which may drop events; a listen-only tap cannot.
inline constexpr CGEventTapOptions kCGEventTapOptionDefault = 0;
inline constexpr CGEventTapOptions kCGEventTapOptionListenOnly = 1;

// Types the callback receives when the system has disabled the tap.
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

// The mask bit of an event type.
constexpr CGEventMask CGEventMaskBit(CGEventType type) { return CGEventMask{1} << type; }

struct MachPort;
struct RunLoopSource;
struct RunLoop;
using CFMachPortRef = MachPort*;
using CFRunLoopSourceRef = RunLoopSource*;
using CFRunLoopRef = RunLoop*;
using CFRunLoopMode = const char*;
using CFAllocatorRef = const void*;

inline constexpr CFRunLoopMode kCFRunLoopCommonModes = "kCFRunLoopCommonModes";

// A new tap at `location` for the event types in `mask`, disabled until CGEventTapEnable;
// null when the desktop refuses it.
CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement placement,
                               CGEventTapOptions options, CGEventMask mask, CGEventTapCallBack callback,
                               void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

// The run-loop source that serves `port`; a new reference.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, std::int64_t order);
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(CFRunLoopRef run_loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef run_loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

// Reference counting; null is ignored. A tap freed with its last reference stops seeing events.
void CFRelease(CFMachPortRef tap);
void CFRelease(CFRunLoopSourceRef source);

// ----------------------------------------------------------------------------------------
// Scripting and observing the simulated desktop (tests).
namespace sim {

struct TapInfo {
  CGEventTapLocation location = 0;
  CGEventTapPlacement placement = 0;
  CGEventTapOptions options = 0;
  CGEventMask mask = 0;
  bool enabled = false;
  bool in_main_run_loop = false;  // its source is in the main run loop's common modes
};

// While true, CGEventTapCreate returns null.
void set_tap_creation_fails(bool fails);
// The taps alive, in creation order.
std::vector<TapInfo> taps();
std::size_t live_run_loop_sources();

// Passes `event` (kept by the caller) through the serving taps at `location` as the system
// would pass a hardware event: the result is what comes out (null when a tap dropped it; it
// may be another event, then owned by the caller).
CGEventRef feed_event(CGEventTapLocation location, CGEventRef event);
// Disables every enabled tap and tells each through its callback with `type`
// (kCGEventTapDisabledByTimeout or kCGEventTapDisabledByUserInput).
void disable_taps(CGEventType type);

}  // namespace sim

}  // namespace os::cg
