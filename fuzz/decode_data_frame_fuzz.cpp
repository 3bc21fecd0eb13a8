// Decodes arbitrary bytes as one IPC frame. Every frame must be decoded or refused
// without a crash; every decoded message, written back as JSON and decoded again, must
// give the same message (except a whiteboard cursor whose coordinate is not finite,
// which the writer writes as null and no reader accepts). A frame that opens an object is
// also read with a space after its "{", which only the general reading of the object form
// takes: both readings must agree. The written-back text is also read with white space
// around its colons and after its commas and brackets, which sends every member, string and
// byte element off the short paths for compact text: it must give the same message.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"

using namespace libvantrel::ipc;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_non_finite_cursor(const Data& d) {
  const auto* board = d.get_if<data::Whiteboard>();
  if (!board) return false;
  const auto* cursor = board->payload.second.get_if<custom_event::Cursor>();
  return cursor && (!std::isfinite(cursor->payload.x) || !std::isfinite(cursor->payload.y));
}

// `text` (compact JSON) with a space after each "{", "[", "," and ":" and before each ":"
// outside strings.
std::string spaced_out(const std::string& text) {
  std::string out;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ':') out += ' ';
    out += c;
    if (c == '"') in_string = true;
    if (c == '{' || c == '[' || c == ',' || c == ':') out += ' ';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = decode_data_frame(std::span<const uint8_t>(data, size));
  if (size > 0 && data[0] == '{') {
    std::string spaced(reinterpret_cast<const char*>(data), size);
    spaced.insert(1, " ");
    auto general = decode_data_text(spaced);
    check(general.has_value() == message.has_value());
    if (message && !has_non_finite_cursor(*message)) check(*general == *message);
  }
  if (!message || has_non_finite_cursor(*message)) return 0;
  const std::string text = data_to_json(*message);
  auto again = decode_data_text(text);
  check(again.has_value());
  check(*again == *message);
  check(data_to_json(*again) == text);
  auto spaced = decode_data_text(spaced_out(text));
  check(spaced.has_value());
  check(*spaced == *message);
  return 0;
}
