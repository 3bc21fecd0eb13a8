#include "zebs_http/sync.h"

namespace libvantrel::zebs_http::sync {

std::atomic<bool>& DEPLOYED_CLEARED_FLAG() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace libvantrel::zebs_http::sync
