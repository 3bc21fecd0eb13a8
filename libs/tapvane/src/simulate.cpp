#include "tapvane/simulate.h"

#include <array>
#include <limits>
#include <mutex>

namespace tapvane::simulate {

namespace {

namespace cg = os::cg;

constexpr std::uint16_t NONE = 0xFFFF;
constexpr std::uint16_t RAW_MARK = 0xFFFE;

// Key codes of the values 0 to 145 (NONE: no key, RAW_MARK: the carried code).
constexpr std::array<std::uint16_t, 146> SIM_KEY_CODES{
    0x3A, 0x3D, 0x33, 0x39, 0x3B, 0x3E, 0x75, 0x7D, 0x77, 0x35,  // 0
    0x7A, 0x6D, 0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F,  // 10
    0x50, 0x5A, NONE, NONE, NONE, NONE, 0x78, 0x63, 0x76, 0x60,  // 20
    0x61, 0x62, 0x64, 0x65, 0x73, 0x7B, 0x37, 0x36, 0x79, 0x74,  // 30
    0x24, 0x7C, 0x38, 0x3C, 0x31, 0x30, 0x7E, NONE, NONE, NONE,  // 40
    0x47, 0x32, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C,  // 50
    0x19, 0x1D, 0x1B, 0x18, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x10,  // 60
    0x20, 0x22, 0x1F, 0x23, 0x21, 0x1E, 0x00, 0x01, 0x02, 0x03,  // 70
    0x05, 0x04, 0x26, 0x28, 0x25, 0x29, 0x27, 0x2A, 0x0A, 0x5E,  // 80
    0x5D, NONE, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x2D, 0x2E, 0x2B,  // 90
    0x2F, 0x2C, 0x72, 0x4C, 0x4E, 0x45, 0x43, 0x4B, 0x41, 0x51,  // 100
    0x5F, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B,  // 110
    0x5C, 0x48, 0x49, 0x4A, 0x68, 0x66, NONE, NONE, NONE, 0x3F,  // 120
    0x6E, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,  // 130
    NONE, NONE, NONE, NONE, NONE, RAW_MARK,                      // 140
};

// Flags kept on key-up of a function or navigation key, of Help, and of an arrow key.
constexpr cg::CGEventFlags MASK_FUNCTION = 0x7F0100;
constexpr cg::CGEventFlags MASK_HELP = 0x3F0100;
constexpr cg::CGEventFlags MASK_ARROW = 0x5F0100;

std::optional<cg::CGEventFlags> key_up_mask(std::uint16_t code) {
  if (code == 0x72) return MASK_HELP;
  if (code >= 0x7B && code <= 0x7E) return MASK_ARROW;
  if ((code >= 0x60 && code <= 0x65) || (code >= 0x73 && code <= 0x7A)) return MASK_FUNCTION;
  switch (code) {
    case 0x40: case 0x47: case 0x4F: case 0x50: case 0x67: case 0x69: case 0x6A: case 0x6B:
    case 0x6D: case 0x6F: case 0x71: case 0x81: case 0x82: case 0x83: case 0x90: case 0x91:
      return MASK_FUNCTION;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint16_t> key_event_code(const SimKey& key) {
  if (key.value == SimKey::RAW_OF_PLATFORM) {
    if (key.platform != MACOS_PLATFORM) return std::nullopt;
    return key.code;
  }
  return sim_keycode(key);
}

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The pointer's position as the HID system state sees it.
std::optional<cg::CGPoint> pointer_location() {
  cg::CGEventSourceRef hid = cg::CGEventSourceCreate(cg::kCGEventSourceStateHIDSystemState);
  if (!hid) return std::nullopt;
  cg::CGEventRef probe = cg::CGEventCreate(hid);
  cg::CFRelease(hid);
  if (!probe) return std::nullopt;
  const cg::CGPoint location = cg::CGEventGetLocation(probe);
  cg::CFRelease(probe);
  return location;
}

struct SimulationState {
  std::mutex mu;
  cg::CGEventSourceRef source = nullptr;
  std::optional<cg::CGEventTapLocation> location;
};

SimulationState& simulation_state() {
  static SimulationState state;
  return state;
}

// Releases the source it was given when it goes out of scope, unless taken.
class ConsumedSource {
 public:
  explicit ConsumedSource(cg::CGEventSourceRef s) : source_(s) {}
  ~ConsumedSource() { cg::CFRelease(source_); }
  ConsumedSource(const ConsumedSource&) = delete;
  ConsumedSource& operator=(const ConsumedSource&) = delete;
  cg::CGEventSourceRef get() const { return source_; }

 private:
  cg::CGEventSourceRef source_;
};

zeb_common::Expected<cg::CGEventRef, SimulateError> made(cg::CGEventRef event) {
  if (!event) return zeb_common::Unexpected(SimulateError{});
  return event;
}

}  // namespace

std::optional<std::uint16_t> sim_keycode(const SimKey& key) {
  if (key.value >= SIM_KEY_CODES.size()) return std::nullopt;
  const std::uint16_t code = SIM_KEY_CODES[key.value];
  if (code == NONE) return std::nullopt;
  if (code == RAW_MARK) return static_cast<std::uint16_t>(key.raw & 0xFFFF);
  return code;
}

cg::CGEventRef mask_key_up_flags(cg::CGEventRef event, std::uint16_t code) {
  if (auto mask = key_up_mask(code)) cg::CGEventSetFlags(event, cg::CGEventGetFlags(event) & *mask);
  return event;
}

zeb_common::Expected<cg::CGEventRef, SimulateError> build_sim_event(const SimulatedEvent& event,
                                                                    cg::CGEventSourceRef source_ref) {
  // Released at the end of this call; every creation call below has already used it.
  const ConsumedSource source(source_ref);
  const SimulateError refused;
  if (auto* down = std::get_if<sim_event::KeyDown>(&event)) {
    auto code = key_event_code(down->key);
    if (!code) return zeb_common::Unexpected(refused);
    return made(cg::CGEventCreateKeyboardEvent(source.get(), *code, true));
  }
  if (auto* up = std::get_if<sim_event::KeyUp>(&event)) {
    auto code = key_event_code(up->key);
    if (!code) return zeb_common::Unexpected(refused);
    cg::CGEventRef e = cg::CGEventCreateKeyboardEvent(source.get(), *code, false);
    if (e) mask_key_up_flags(e, *code);
    return made(e);
  }
  if (std::holds_alternative<sim_event::ButtonDown>(event) || std::holds_alternative<sim_event::ButtonUp>(event)) {
    const bool down = std::holds_alternative<sim_event::ButtonDown>(event);
    const std::uint8_t button = down ? std::get<sim_event::ButtonDown>(event).button
                                     : std::get<sim_event::ButtonUp>(event).button;
    auto location = pointer_location();
    if (!location) return zeb_common::Unexpected(refused);
    cg::CGEventType type;
    if (button == 0) {
      type = down ? cg::kCGEventLeftMouseDown : cg::kCGEventLeftMouseUp;
    } else if (button == 1) {
      type = down ? cg::kCGEventRightMouseDown : cg::kCGEventRightMouseUp;
    } else {
      return zeb_common::Unexpected(refused);
    }
    return made(cg::CGEventCreateMouseEvent(source.get(), type, *location, 0));
  }
  if (auto* move = std::get_if<sim_event::MouseMove>(&event)) {
    return made(cg::CGEventCreateMouseEvent(source.get(), cg::kCGEventMouseMoved, {move->x, move->y}, 0));
  }
  const auto& wheel = std::get<sim_event::Wheel>(event);
  if (!fits_i32(wheel.delta_x) || !fits_i32(wheel.delta_y)) return zeb_common::Unexpected(refused);
  return made(cg::CGEventCreateScrollWheelEvent2(source.get(), cg::kCGScrollEventUnitPixel, 2,
                                                 static_cast<std::int32_t>(wheel.delta_y),
                                                 static_cast<std::int32_t>(wheel.delta_x), 0));
}

void post_key_event(const SimulatedEvent& event) {
  auto& state = simulation_state();
  std::lock_guard lock(state.mu);
  if (!state.location) return;
  auto built = build_sim_event(event, cg::CFRetain(state.source));
  if (!built) return;
  cg::CGEventPost(*state.location, *built);
  cg::CFRelease(*built);
}

namespace detail {
void set_simulation_state_for_test(cg::CGEventSourceRef source, std::optional<cg::CGEventTapLocation> location) {
  auto& state = simulation_state();
  std::lock_guard lock(state.mu);
  cg::CFRelease(state.source);
  state.source = source;
  state.location = location;
}
}  // namespace detail

}  // namespace tapvane::simulate
