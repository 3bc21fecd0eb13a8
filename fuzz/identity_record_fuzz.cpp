// Arbitrary identity-file bytes through the lenient record reader (key-pair byte lists, the
// id and its stored form, the password storage forms, the confirmation flags): it never
// crashes, a record it accepts is written back as TOML that reads as the same record (less
// the plain id, which is never written), and the stored values it holds pass through the
// password-storage check and the opening of `enc_id` without a crash and with their own
// rules kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zeb_common/config/config.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/password_security.h"
#include "sealing_setup.h"
#include "fuzz_check.h"

namespace cfg = zeb_common::config;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)set_up_sealing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = cfg::config_from_toml_text(text);
  if (!record.has_value()) return 0;

  cfg::Config written = *record;
  written.id.clear();
  auto again = cfg::config_from_toml_text(cfg::config_to_toml_text(written));
  FUZZ_CHECK(again.has_value() && *again == written);

  std::string password = record->password;
  auto valid = cfg::permanent_password::validate_permanent_password_storage(password, record->salt);
  if (!valid.has_value()) FUZZ_CHECK(password == record->password);

  const auto id = zeb_common::password_security::decrypt_stored_value(record->enc_id);
  if (!id.decrypted) FUZZ_CHECK(id.text == record->enc_id);
  return 0;
}
