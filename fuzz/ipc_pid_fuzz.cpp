// Reads arbitrary pid-file contents without crashing, and checks that the writer's form
// (plain decimal digits of a non-zero pid) always reads back as that pid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/fs/ipc_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using libvantrel::ipc::ipc_fs::parse_ipc_pid;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)parse_ipc_pid(bytes);
  if (size >= 4) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data[i];
    if (v != 0) {
      auto back = parse_ipc_pid(std::to_string(v));
      if (!back || *back != v) std::abort();
    }
  }
  return 0;
}
