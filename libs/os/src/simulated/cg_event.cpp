#include "os/cg_event.h"

#include "event_stream.h"

#include <atomic>
#include <mutex>

namespace os::cg {

struct EventSource {
  std::atomic<int> refs{1};
  CGEventSourceStateID state = 0;
};

struct Event {
  std::atomic<int> refs{1};
  std::mutex mu;
  sim::EventRecord record;
};

namespace {

struct Desktop {
  std::mutex mu;
  bool source_creation_fails = false;
  bool event_creation_fails = false;
  std::map<CGEventSourceStateID, CGEventFlags> modifiers;
  CGPoint pointer;
  std::vector<sim::PostedEvent> posted;
  std::atomic<std::size_t> live_sources{0};
  std::atomic<std::size_t> live_events{0};
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// The flags the keyboard itself gives a key, whatever the modifiers.
CGEventFlags key_flags(CGKeyCode code) {
  if (code >= 0x7B && code <= 0x7E) return kCGEventFlagMaskSecondaryFn | kCGEventFlagMaskNumericPad;
  if (code == 0x72) return kCGEventFlagMaskSecondaryFn | kCGEventFlagMaskHelp;
  if ((code >= 0x60 && code <= 0x6F) || code == 0x71 || (code >= 0x73 && code <= 0x7A)) {
    return kCGEventFlagMaskSecondaryFn;
  }
  switch (code) {
    case 0x41: case 0x43: case 0x45: case 0x47: case 0x4B: case 0x4C: case 0x4E:
    case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
    case 0x58: case 0x59: case 0x5B: case 0x5C:
      return kCGEventFlagMaskNumericPad;
    default:
      return 0;
  }
}

CGEventSourceStateID state_of(CGEventSourceRef source) { return source ? source->state : 0; }

// A new event of `record`, or null when the desktop refuses events.
CGEventRef new_event(sim::EventRecord record, CGEventSourceRef source) {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.event_creation_fails) return nullptr;
  }
  record.fields[kCGEventSourceStateID] = state_of(source);
  record.fields.try_emplace(kCGEventSourceUserData, 0);
  auto* e = new Event;
  e->record = std::move(record);
  d.live_events.fetch_add(1);
  return e;
}

}  // namespace

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    if (d.source_creation_fails) return nullptr;
  }
  auto* s = new EventSource;
  s->state = state;
  d.live_sources.fetch_add(1);
  return s;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode code, bool key_down) {
  sim::EventRecord r;
  r.type = key_down ? kCGEventKeyDown : kCGEventKeyUp;
  r.keycode = code;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    auto held = d.modifiers.find(state_of(source));
    r.flags = kCGEventFlagMaskNonCoalesced | key_flags(code) | (held == d.modifiers.end() ? 0 : held->second);
  }
  return new_event(std::move(r), source);
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint location,
                                   CGMouseButton button) {
  sim::EventRecord r;
  r.type = type;
  r.location = location;
  r.button = button;
  return new_event(std::move(r), source);
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          std::uint32_t wheel_count, std::int32_t wheel1, std::int32_t wheel2,
                                          std::int32_t wheel3) {
  if (wheel_count < 1 || wheel_count > 3) return nullptr;
  sim::EventRecord r;
  r.type = kCGEventScrollWheel;
  r.units = units;
  r.wheel_count = wheel_count;
  const std::int32_t wheels[3] = {wheel1, wheel2, wheel3};
  for (std::uint32_t i = 0; i < wheel_count; ++i) r.wheels[i] = wheels[i];
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    r.location = d.pointer;
  }
  return new_event(std::move(r), source);
}

CGEventRef CGEventCreate(CGEventSourceRef source) {
  sim::EventRecord r;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    r.location = d.pointer;
  }
  return new_event(std::move(r), source);
}

CGEventType CGEventGetType(CGEventRef event) {
  std::lock_guard lock(event->mu);
  return event->record.type;
}

CGPoint CGEventGetLocation(CGEventRef event) {
  std::lock_guard lock(event->mu);
  return event->record.location;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
  std::lock_guard lock(event->mu);
  return event->record.flags;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  std::lock_guard lock(event->mu);
  event->record.flags = flags;
}

std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  std::lock_guard lock(event->mu);
  if (field == kCGKeyboardEventKeycode) return event->record.keycode;
  auto it = event->record.fields.find(field);
  return it == event->record.fields.end() ? 0 : it->second;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
  std::lock_guard lock(event->mu);
  if (field == kCGKeyboardEventKeycode) {
    event->record.keycode = static_cast<CGKeyCode>(value);
  } else {
    event->record.fields[field] = value;
  }
}

void CGEventPost(CGEventTapLocation location, CGEventRef event) {
  CGEventRef out = detail::pass_through_taps(location, event);
  sim::PostedEvent posted{location, sim::describe(out ? out : event), out != nullptr};
  if (out != event) CFRelease(out);
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.posted.push_back(std::move(posted));
}

CGEventSourceRef CFRetain(CGEventSourceRef source) {
  if (source) source->refs.fetch_add(1);
  return source;
}

void CFRelease(CGEventSourceRef source) {
  if (source && source->refs.fetch_sub(1) == 1) {
    delete source;
    desktop().live_sources.fetch_sub(1);
  }
}

CGEventRef CFRetain(CGEventRef event) {
  if (event) event->refs.fetch_add(1);
  return event;
}

void CFRelease(CGEventRef event) {
  if (event && event->refs.fetch_sub(1) == 1) {
    delete event;
    desktop().live_events.fetch_sub(1);
  }
}

namespace sim {

void reset() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.source_creation_fails = false;
  d.event_creation_fails = false;
  d.modifiers.clear();
  d.pointer = CGPoint{};
  d.posted.clear();
}

void set_source_creation_fails(bool fails) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.source_creation_fails = fails;
}

void set_event_creation_fails(bool fails) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.event_creation_fails = fails;
}

void set_modifier_flags(CGEventSourceStateID state, CGEventFlags flags) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.modifiers[state] = flags;
}

void set_pointer_location(CGPoint location) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.pointer = location;
}

EventRecord describe(CGEventRef event) {
  std::lock_guard lock(event->mu);
  return event->record;
}

CGEventRef make_event(const EventRecord& record) {
  auto* e = new Event;
  e->record = record;
  desktop().live_events.fetch_add(1);
  return e;
}

std::vector<PostedEvent> posted_events() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.posted;
}

std::size_t live_event_sources() { return desktop().live_sources.load(); }
std::size_t live_events() { return desktop().live_events.load(); }

}  // namespace sim

}  // namespace os::cg
