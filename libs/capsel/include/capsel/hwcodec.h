// The hardware codec capability record: which hardware video encoders and decoders the
// machine offers. Another process of the product works it out and sends it as JSON text;
// the service keeps a copy in memory and in the "_hwcodec" settings file, and answers
// queries with the copy. The service can also start that process: its own executable run
// with "--check-hwcodec-config", given a bounded time and killed when it overstays.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace capsel::common::hwcodec {

// ---------------------------------------------------------------------------------
// The record.

// The video format of a codec; the enumerator names are its JSON and debug texts.
enum class CodecFormat : std::int32_t { H264 = 0, H265 = 1, VP8 = 2, VP9 = 3, AV1 = 4 };
inline constexpr std::array<std::string_view, 5> CODEC_FORMAT_NAMES{"H264", "H265", "VP8", "VP9", "AV1"};

// The kind of hardware device behind a codec; the enumerator names are its JSON and debug
// texts.
enum class HwDeviceType : std::uint8_t {
  AV_HWDEVICE_TYPE_NONE = 0,
  AV_HWDEVICE_TYPE_VDPAU = 1,
  AV_HWDEVICE_TYPE_CUDA = 2,
  AV_HWDEVICE_TYPE_VAAPI = 3,
  AV_HWDEVICE_TYPE_DXVA2 = 4,
  AV_HWDEVICE_TYPE_QSV = 5,
  AV_HWDEVICE_TYPE_VIDEOTOOLBOX = 6,
  AV_HWDEVICE_TYPE_D3D11VA = 7,
  AV_HWDEVICE_TYPE_DRM = 8,
  AV_HWDEVICE_TYPE_OPENCL = 9,
  AV_HWDEVICE_TYPE_MEDIACODEC = 10,
  AV_HWDEVICE_TYPE_VULKAN = 11,
};
inline constexpr std::array<std::string_view, 12> HW_DEVICE_TYPE_NAMES{
    "AV_HWDEVICE_TYPE_NONE",  "AV_HWDEVICE_TYPE_VDPAU",        "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI", "AV_HWDEVICE_TYPE_DXVA2",        "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA", "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL", "AV_HWDEVICE_TYPE_MEDIACODEC",  "AV_HWDEVICE_TYPE_VULKAN"};

// One hardware codec.
struct CodecInfo {
  std::string name;
  // A second name, kept in memory, copies and the debug text only: never written to JSON nor
  // read from it, so always empty in this system.
  std::optional<std::string> mc_name;
  CodecFormat format = CodecFormat::H264;
  std::int32_t priority = 0;  // the sender's value, carried unchanged
  HwDeviceType hwdevice = HwDeviceType::AV_HWDEVICE_TYPE_NONE;

  friend bool operator==(const CodecInfo&, const CodecInfo&) = default;
};

// The record; its default is signature 0 and two empty lists.
struct HwCodecConfig {
  std::uint64_t signature = 0;  // chosen by the sender, carried unchanged
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;

  friend bool operator==(const HwCodecConfig&, const HwCodecConfig&) = default;
};

// ---------------------------------------------------------------------------------
// JSON forms and the debug text.

// Reads a record from strict JSON text (white space: space, tab, line feed, carriage return;
// no comments, no trailing commas), which must be the record and nothing else but white space:
//   - the record: an object whose members "signature", "ram_encode", "ram_decode" may come in
//     any order, each at most once, an absent one taking its default, other members skipped
//     (their values still well-formed JSON); or an array of those three in that order, of
//     which trailing ones may be missing (never a fourth);
//   - "signature": an integer of digits only, up to 2^64-1; each list an array (not null);
//   - an entry: an object with all four members "name", "format", "priority", "hwdevice" in
//     any order, each once, other members ("mc_name" too) skipped; or an array of exactly
//     those four in that order;
//   - "name" a string; "priority" an integer in the signed 32-bit range (no fraction,
//     exponent or -0); "format" and "hwdevice" one of their names, exactly, as a string or
//     as an object with that name as its one member holding null.
// The error gives the reader's message with the line and column where it stopped. No partial
// record is returned.
zeb_common::Result<HwCodecConfig> parse_hwcodec_config(std::string_view text);

// The record as JSON: members in declaration order (mc_name never written), enumerations by
// name, strings with the JSON writer's escapes. Compact: no white space at all. Pretty: two
// spaces of indentation per level, one member or element per line, "[]" for an empty list,
// no line break before the first or after the last character. Never fails.
std::string hwcodec_config_to_json(const HwCodecConfig& config);
std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config);

// "HwCodecConfig { signature: 0, ram_encode: [CodecInfo { name: \"..\", mc_name: None, ... }],
// ram_decode: [] }": every field in declaration order, texts quoted with escapes, mc_name as
// None or Some("..").
std::string debug_string(const CodecInfo& info);
std::string debug_string(const HwCodecConfig& config);

// ---------------------------------------------------------------------------------
// The service's copy.

// Takes a record's JSON text; a text that does not read (parse_hwcodec_config) gives the
// default record instead, silently. Logs "set hwcodec config" at info level and the debug text
// at debug level (target "capsel::common::hwcodec"), writes the settings file "_hwcodec"
// whole with its one key "config" holding the pretty JSON text (a failure is logged by the
// store and changes nothing below), then replaces the copy in memory and marks a record as
// received. Never fails towards the caller.
void set_hwcodec_config(std::string_view text);

// A deep copy of the record last set in this process; nullopt until one was set.
std::optional<HwCodecConfig> get_hwcodec_config();

// Whether a record was set in this process (HWCODEC_CONFIG_RECEIVED). Never false again once
// true, also when the text set was no readable record.
bool hwcodec_config_received();

// ---------------------------------------------------------------------------------
// The probe.

// The one argument of the probe child.
inline constexpr std::string_view CHECK_HWCODEC_CONFIG_ARG = "--check-hwcodec-config";

// Starts the probe thread, at most once per process, and returns at once. Does nothing when
// the option "enable-hwcodec" is exactly "N", when a record was already received, or when a
// probe was started before in this process (the latch stays closed also after the probe
// ended, or when the probe could not start its child). Concurrent callers wait while one of
// them starts the thread.
void start_check_hwcodec_config();

// How the probe runs; the defaults are the service's.
struct ProbeSettings {
  // The executable to start; empty means the running executable.
  std::function<zeb_common::Result<std::string>()> executable_path;
  std::chrono::milliseconds poll_period{1000};
  int polls = 30;
  std::chrono::milliseconds pause{30};  // between the kill and the last check
  // Empty means std::this_thread::sleep_for (which goes on after an interruption).
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The probe thread's body. Starts the executable with CHECK_HWCODEC_CONFIG_ARG as its one
// argument (inheriting environment, working directory and standard streams) and returns
// silently when there is no executable path, the path ends in no file name, or the child
// cannot start. Then up to `polls` times: sleeps one period and asks without blocking
// whether the child has ended (a failed question counts as "still running"), stopping at
// the first end seen. A child not seen to end gets SIGKILL (a failed kill is logged at debug
// level with the call's source location). After the pause it asks once more and logs at info
// level, target "capsel::common::hwcodec":
//   "Check hwcodec config, exit with: <end in words>"                     when it ended;
//   "Check hwcodec config, status not ready yet, let's really wait", then after a wait
//   without time limit "Check hwcodec config, wait result: <end in words> (wait status N)"
//   or the wait's error                                                    when it still runs;
// or, when that question fails, at error level
//   "Check hwcodec config, error attempting to wait: <error>"             (left unreaped).
// The end in words is os::describe_exit_status ("exit status: 0", "signal: 9 (SIGKILL)").
void check_hwcodec_config();
void check_hwcodec_config(const ProbeSettings& settings);

// What the executable does when started with CHECK_HWCODEC_CONFIG_ARG; returns its exit
// status. It runs no service and touches none of the running service's files or socket.
int run_check_hwcodec_child();

namespace detail {
// Test hooks. The settings that the thread of start_check_hwcodec_config uses (nullopt: the
// service's); the number of probe threads started since the last reset; and a reset of the
// copy, the received flag, the latch and that count.
void set_probe_settings_for_test(std::optional<ProbeSettings> settings);
int probe_threads_started_for_test();
void reset_for_test();
}  // namespace detail

}  // namespace capsel::common::hwcodec
