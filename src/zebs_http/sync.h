// State of the product's deployment sync that the IPC request handler writes.
#pragma once

#include <atomic>

namespace libvantrel::zebs_http::sync {

// Set to false by a deployment notice; false at process start. Nothing in this process
// reads it.
std::atomic<bool>& DEPLOYED_CLEARED_FLAG();

}  // namespace libvantrel::zebs_http::sync
