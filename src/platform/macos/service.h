// The service process: entry and start-up.
#pragma once

namespace libvantrel::platform::macos {

// Process entry: prepares the process and runs service_main; returns the exit status.
int service_entry(int argc, char** argv);

// Start-up in order: custom client configuration, logging under "service", then the IPC server.
void service_main();

}  // namespace libvantrel::platform::macos
