// The reply to a configuration read, kept encoded: the frame of Data::SyncConfig carrying the
// current Config and Config2, written again only after a record has changed.
#pragma once

#include <memory>
#include <string>

namespace libvantrel::ipc {

// The whole frame (length header and JSON text) that encode_data_frame gives for
// Data::SyncConfig holding a copy of Config::get() and Config2::get() made now. Each record
// is written straight from the record under its read lock, and only when it has changed
// since the last call (by the generation of its lock); otherwise the frame of the last call
// is given again. The frame stays valid for as long as it is held. Thread-safe.
std::shared_ptr<const std::string> sync_config_read_reply();

}  // namespace libvantrel::ipc
