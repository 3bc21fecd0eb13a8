// Set-up shared by the fuzz targets that seal and open stored values: a fixed machine id (read
// once and cached by the first use, so its file is removed again before fuzzing starts), a
// HOME without settings files, and a stored key pair whose public key is the fallback key.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "os/machine_id.h"
#include "zeb_common/config/config.h"
#include "zeb_common/machine_uid.h"

// Longer than a key, so only its first 32 bytes key the box.
inline constexpr std::string_view kFuzzMachineId = "6c1d5bbf-0d3c-4d1e-9a8e-2f6b7c9d0e1f";

// Returns the public key of the stored pair.
inline std::vector<std::uint8_t> set_up_sealing() {
  if (sodium_init() < 0) std::abort();
  char dir[] = "/tmp/sealing_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string id_path = std::string(dir) + "/machine-id";
  FILE* f = std::fopen(id_path.c_str(), "w");
  if (f == nullptr) std::abort();
  std::fprintf(f, "%.*s\n", static_cast<int>(kFuzzMachineId.size()), kFuzzMachineId.data());
  std::fclose(f);
  os::set_machine_id_path(id_path);
  setenv("HOME", dir, 1);
  const std::vector<std::uint8_t> uid = zeb_common::get_machine_uid();
  if (std::string_view(reinterpret_cast<const char*>(uid.data()), uid.size()) != kFuzzMachineId) std::abort();
  std::remove(id_path.c_str());
  std::remove(dir);

  zeb_common::config::KeyPair pair;
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  pair.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  std::vector<std::uint8_t> public_key = pair.public_key;
  auto& cache = zeb_common::config::KEY_PAIR();
  std::lock_guard lock(cache.mutex);
  cache.value = std::move(pair);
  return public_key;
}
