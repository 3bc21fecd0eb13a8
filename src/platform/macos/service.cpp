#include "platform/macos/service.h"

#include "zeb_common/log.h"

namespace libvantrel::platform::macos {

int service_entry(int, char**) {
  service_main();
  return 0;
}

void service_main() { LOG_INFO("libvantrel::platform::macos", "service started"); }

}  // namespace libvantrel::platform::macos
