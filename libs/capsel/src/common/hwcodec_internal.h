// Shared by the record, store and probe sources of capsel::common::hwcodec.
#pragma once

namespace capsel::common::hwcodec {

inline constexpr const char* kTarget = "capsel::common::hwcodec";

}  // namespace capsel::common::hwcodec
