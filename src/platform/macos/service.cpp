#include "platform/macos/service.h"

#include "zeb_common/log.h"
#include "zeb_common/logging.h"

namespace libvantrel::platform::macos {

int service_entry(int, char**) {
  service_main();
  return 0;
}

void service_main() {
  // The handle is released at once: logging goes on for the life of the process.
  { auto handle = zeb_common::init_logging("service"); }
  LOG_INFO("libvantrel::platform::macos", "service started");
}

}  // namespace libvantrel::platform::macos
