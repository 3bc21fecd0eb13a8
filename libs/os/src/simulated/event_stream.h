// Inside the simulated desktop: the event stream between posting and the taps.
#pragma once

#include "os/cg_event.h"

namespace os::cg::detail {

// Passes `event` through the serving taps at `location`: what comes out (null when a tap
// dropped it; another event is owned by the caller).
CGEventRef pass_through_taps(CGEventTapLocation location, CGEventRef event);

}  // namespace os::cg::detail
