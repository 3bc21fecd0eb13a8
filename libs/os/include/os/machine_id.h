// The platform's per-machine id. On Linux it is the systemd machine id file, whose path is a
// setting so that tests can point it elsewhere.
#pragma once

#include <string>

#include "base/error.h"

namespace os {

// The file read by read_machine_id() ("/etc/machine-id" unless changed).
std::string machine_id_path();
void set_machine_id_path(std::string path);

// The content of the machine id file with trailing line breaks ("\n", "\r") removed. Fails
// with the OS error when the file cannot be read, and with an InvalidData error
// "Empty machine id" when nothing is left.
zeb_common::Result<std::string> read_machine_id();

}  // namespace os
