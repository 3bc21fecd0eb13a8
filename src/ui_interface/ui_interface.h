// Option lookup of the user-interface side, used to choose the privacy-mode implementation.
#pragma once

#include <string>
#include <string_view>

namespace libvantrel::ui_interface {

// The value of `key` in the options snapshot, or the empty text when it has none. The
// snapshot is the merged option map (Config::get_options) taken on the first call and never
// refreshed afterwards: later option changes are not seen.
std::string ui_option_value(std::string_view key);

namespace detail {
// Tests only: forgets the snapshot, so the next call takes it afresh.
void reset_options_snapshot_for_test();
}  // namespace detail

}  // namespace libvantrel::ui_interface
