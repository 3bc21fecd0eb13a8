// Payload readers that are declared in payload_readers.h but not written yet. A frame
// whose payload needs one of them is refused as "unsupported payload", so it is
// undecodable instead of being misread. Each reader, once written in a file of its own,
// is removed from this list.
#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

#define PENDING_PAYLOAD_READER(name, ...) \
  JsonResult<Data> name(__VA_ARGS__) { return unsupported_payload(#name); }


#undef PENDING_PAYLOAD_READER

}  // namespace libvantrel::ipc
