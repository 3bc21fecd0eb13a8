// Displays of the desktop: the online display list, display UUIDs, gamma transfer tables,
// the restoration of the colour settings, and display reconfiguration callbacks.
//
// The names follow the desktop framework the product is written against. On this machine a
// simulated desktop stands in: tests add displays (id, UUID or none, gamma capacity and
// tables), make gamma reads and writes fail, take displays on and off line and fire the
// reconfiguration callbacks, and read back the tables each display shows. Every function is
// safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os::cg {

using CGDirectDisplayID = std::uint32_t;
using CGError = std::int32_t;
using CGGammaValue = float;
using CGDisplayChangeSummaryFlags = std::uint32_t;

inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

inline constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 1 << 0;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMovedFlag = 1 << 1;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetMainFlag = 1 << 2;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 1 << 3;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayAddFlag = 1 << 4;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayRemoveFlag = 1 << 5;

using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                  void* user_info);

// The ids of the online displays, in the desktop's order. With `displays` null only their
// number is written to `*count`; otherwise at most `max_displays` ids are written and their
// number to `*count`.
CGError CGGetOnlineDisplayList(std::uint32_t max_displays, CGDirectDisplayID* displays, std::uint32_t* count);

// The display's UUID as text (the UUID taken from the display id, turned into its string
// and converted to UTF-8 with a terminating NUL into `buffer`): false when the display has
// no UUID or the text and its NUL do not fit into `size` bytes.
bool CGDisplayCopyUUIDText(CGDirectDisplayID display, char* buffer, std::size_t size);

// Number of entries of each of the display's gamma tables; 0 for an unknown display or one
// without gamma tables.
std::uint32_t CGDisplayGammaTableCapacity(CGDirectDisplayID display);

// Copies at most `capacity` entries of the red, green and blue tables in use into the three
// arrays and their number into `*sample_count`. An error leaves the arrays and the count as
// they were.
CGError CGGetDisplayTransferByTable(CGDirectDisplayID display, std::uint32_t capacity, CGGammaValue* red,
                                    CGGammaValue* green, CGGammaValue* blue, std::uint32_t* sample_count);

// Makes the display use tables of `table_size` entries from the three arrays. An error
// leaves the display's tables as they were.
CGError CGSetDisplayTransferByTable(CGDirectDisplayID display, std::uint32_t table_size, const CGGammaValue* red,
                                    const CGGammaValue* green, const CGGammaValue* blue);

// Puts the colour settings of every online display back: each shows its own calibrated
// tables again.
void CGDisplayRestoreColorSyncSettings();

// Registers `callback` with `user_info`, called on every display change with the display and
// what changed. Registering the same pair twice keeps one registration.
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);
// Removes the registration of that pair; nothing happens when there is none.
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);

// ----------------------------------------------------------------------------------------
// Scripting and observing the simulated desktop (tests).
namespace sim {

struct Gamma {
  std::vector<CGGammaValue> red, green, blue;
  friend bool operator==(const Gamma&, const Gamma&) = default;
};

struct Display {
  CGDirectDisplayID id = 0;
  std::optional<std::string> uuid;  // none: the display has no UUID
  std::uint32_t capacity = 256;     // gamma table capacity (0: none)
};

// The tables a display of `capacity` shows as calibrated: a ramp from 0 to 1.
Gamma calibrated_gamma(std::uint32_t capacity);

// Back to the start: no displays, no callbacks registered, counters at 0.
void reset_displays();
// Adds an online display showing its calibrated tables.
void add_display(const Display& display);
// Takes a display off line (still known, kept off the online list) or back on line.
void set_display_online(CGDirectDisplayID display, bool online);

// The next `times` gamma reads (or writes) of the display fail with `error`.
void fail_gamma_reads(CGDirectDisplayID display, CGError error, std::size_t times = SIZE_MAX);
void fail_gamma_writes(CGDirectDisplayID display, CGError error, std::size_t times = SIZE_MAX);

// What a display shows now; set_gamma stands for the system changing it on its own.
Gamma gamma(CGDirectDisplayID display);
void set_gamma(CGDirectDisplayID display, const Gamma& tables);
// Whether every entry of every table the display shows is 0.
bool is_black(CGDirectDisplayID display);

// Successful gamma writes and colour-settings restorations since the last reset.
std::size_t gamma_writes(CGDirectDisplayID display);
std::size_t color_sync_restores();

// Calls every registered reconfiguration callback on the calling thread.
void fire_reconfiguration(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags);
std::size_t reconfiguration_callbacks();

}  // namespace sim

}  // namespace os::cg
