// The desktop's application framework, reached through the object runtime by class and
// selector name.
//
// On this machine a simulated desktop stands in; tests choose what it answers.
#pragma once

#include <optional>

namespace os::app_kit {

// The event system's double-click interval in seconds: the class "NSEvent" looked up
// through the object runtime, then sent "doubleClickInterval". Absent when the class does
// not exist.
std::optional<double> ns_event_double_click_interval();

// Asks the process's application object to terminate: the class "NSApplication" sent
// "sharedApplication", then "terminate:" with no sender (the selector registered once). Where
// the terminate message ends the process this does not return. The simulated desktop has no
// application to end: it counts the call and returns.
void ns_application_terminate();

// ----------------------------------------------------------------------------------------
// Scripting the simulated desktop (tests).
namespace sim {

// What ns_event_double_click_interval answers; absent: the class is missing. Starts at 0.5.
void set_double_click_interval(std::optional<double> seconds);

// How many times ns_application_terminate was called.
int terminate_calls();

}  // namespace sim

}  // namespace os::app_kit
