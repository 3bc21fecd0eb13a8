// Desktop input events: event sources, keyboard, mouse and scroll events, their flags and
// integer fields, and posting them into the system's event stream.
//
// The names follow the desktop framework the product is written against. On this machine
// there is no such desktop: a simulated one in this process stands in. It keeps every event
// as a record, and a posted event is appended to a log that tests read (with the tap
// location it was posted at), after it has passed the event taps serving that location
// (os/event_tap.h). Sources and events are reference counted: a creation call returns an
// object with one reference, CFRetain adds one, CFRelease drops one and frees the object at
// zero. Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace os::cg {

using CGEventFlags = std::uint64_t;
using CGKeyCode = std::uint16_t;
using CGEventType = std::uint32_t;
using CGEventField = std::uint32_t;
using CGEventSourceStateID = std::int32_t;
using CGEventTapLocation = std::uint32_t;
using CGMouseButton = std::uint32_t;
using CGScrollEventUnit = std::uint32_t;

struct CGPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

// Source state ids.
inline constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;

// Tap locations an event can be posted at.
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;

// Event types.
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventScrollWheel = 22;
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventOtherMouseUp = 26;
inline constexpr CGEventType kCGEventOtherMouseDragged = 27;

// Integer fields. The key code field reads and writes the event's key code.
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
// Set by the program that made the event; the system leaves it alone.
inline constexpr CGEventField kCGEventSourceUserData = 42;
// The state id of the source the event was made from.
inline constexpr CGEventField kCGEventSourceStateID = 45;

// Flag bits.
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x200000;
inline constexpr CGEventFlags kCGEventFlagMaskHelp = 0x400000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;
inline constexpr CGEventFlags kCGEventFlagMaskNonCoalesced = 0x100;

inline constexpr CGScrollEventUnit kCGScrollEventUnitPixel = 0;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;

struct EventSource;
struct Event;
using CGEventSourceRef = EventSource*;
using CGEventRef = Event*;

// A new source for the given state id, or null when the desktop refuses one.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);

// A key-down (down = true) or key-up event for `code`, made from `source` (null allowed: the
// event then has source state id 0 as well). Its flags are the non-coalesced bit, the
// source state's modifier flags and the flags the keyboard gives the key itself: the
// secondary-function and numeric-pad bits for the arrow keys 0x7B to 0x7E, the
// secondary-function bit for the function and navigation keys (0x60 to 0x6F, 0x71, 0x73
// to 0x7A) and with the help bit for the Help key 0x72, the numeric-pad bit for the keypad
// keys. Field 42 is 0, field 45 the source's state id. Null when the desktop refuses events.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode code, bool key_down);

// A mouse event of `type` at `location` with `button`, made from `source` (null allowed).
// Flags 0. Null when the desktop refuses events.
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location,
                                   CGMouseButton button);

// A scroll-wheel event with `wheel_count` wheels (1 to 3) moved by the given deltas, in
// `units`. Null when the count is out of range or the desktop refuses events.
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          std::uint32_t wheel_count, std::int32_t wheel1, std::int32_t wheel2,
                                          std::int32_t wheel3);

// A plain event (type kCGEventNull) at the pointer's current location. Null when the desktop
// refuses events.
CGEventRef CGEventCreate(CGEventSourceRef source);

CGEventType CGEventGetType(CGEventRef event);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
// 0 for a field never set.
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);

// Posts `event` at `location`: it first passes the serving taps at that location, in
// order; one of them may drop it. The caller keeps its reference.
void CGEventPost(CGEventTapLocation location, CGEventRef event);

// Reference counting; null is ignored.
CGEventSourceRef CFRetain(CGEventSourceRef source);
void CFRelease(CGEventSourceRef source);
CGEventRef CFRetain(CGEventRef event);
void CFRelease(CGEventRef event);

// ----------------------------------------------------------------------------------------
// Scripting and observing the simulated desktop (tests).
namespace sim {

// An event's content.
struct EventRecord {
  CGEventType type = kCGEventNull;
  CGKeyCode keycode = 0;
  CGEventFlags flags = 0;
  CGPoint location;
  CGMouseButton button = 0;
  CGScrollEventUnit units = 0;
  std::uint32_t wheel_count = 0;
  std::int32_t wheels[3] = {0, 0, 0};
  // Every integer field set except the key code, 42 and 45 included.
  std::map<CGEventField, std::int64_t> fields;
};

struct PostedEvent {
  CGEventTapLocation location = 0;
  EventRecord event;       // as it left the taps (as posted when dropped)
  bool delivered = true;   // false when a tap dropped it
};

// Back to the start: no posted events, creations succeed, pointer at (0, 0), no modifier
// flags held. Objects still alive stay valid.
void reset();

// While true, CGEventSourceCreate returns null.
void set_source_creation_fails(bool fails);
// While true, every event creation call returns null.
void set_event_creation_fails(bool fails);
// Modifier flags held in a source state, given to keyboard events made from sources of
// that state (and from a null source for state 0).
void set_modifier_flags(CGEventSourceStateID state, CGEventFlags flags);
void set_pointer_location(CGPoint location);

// The content of a live event.
EventRecord describe(CGEventRef event);
// A new event with exactly this content (one reference, owned by the caller).
CGEventRef make_event(const EventRecord& record);

// Every event posted since the last reset, in order.
std::vector<PostedEvent> posted_events();

// Objects created and not yet freed.
std::size_t live_event_sources();
std::size_t live_events();

}  // namespace sim

}  // namespace os::cg
