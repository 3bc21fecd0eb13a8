// The system log, where the native side of privacy mode writes its messages.
//
// On this machine a simulated desktop stands in: lines are kept in memory (the last
// 10000) for tests to read. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os::system_log {

// Writes one message.
void write(std::string_view message);

// ----------------------------------------------------------------------------------------
// Observing the simulated desktop (tests).
namespace sim {
std::vector<std::string> lines();
void clear();
}  // namespace sim

}  // namespace os::system_log
