#include "ipc/sync_config_reply.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "ipc/data_writer.h"
#include "zeb_common/bytes_codec.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"

namespace libvantrel::ipc {

namespace {

namespace cfg = zeb_common::config;

// One record's JSON text and the generation of the record it was written from.
struct WrittenRecord {
  std::uint64_t generation = 0;
  bool valid = false;
  std::string json;
};

struct ReplyCache {
  std::mutex mutex;
  WrittenRecord config, config2;
  std::string text;
  std::shared_ptr<const std::string> frame;
};

ReplyCache& reply_cache() {
  static ReplyCache cache;
  return cache;
}

// Rewrites `out` when the record changed since it was written; true when it did.
template <class Rec>
bool rewrite_if_changed(cfg::Shared<Rec>& shared, WrittenRecord& out) {
  std::shared_lock lock(shared.mutex);
  const std::uint64_t generation = shared.mutex.generation();
  if (out.valid && out.generation == generation) return false;
  out.json.clear();
  write_json(out.json, shared.value);
  out.generation = generation;
  out.valid = true;
  return true;
}

}  // namespace

std::shared_ptr<const std::string> sync_config_read_reply() {
  ReplyCache& cache = reply_cache();
  std::lock_guard lock(cache.mutex);
  // Each record's lock is taken alone, as Config::get and Config2::get take them.
  const bool config_changed = rewrite_if_changed(cfg::CONFIG(), cache.config);
  const bool config2_changed = rewrite_if_changed(cfg::CONFIG2(), cache.config2);
  if (cache.frame && !config_changed && !config2_changed) return cache.frame;

  // The text of Data::SyncConfig with its pair: {"t":"SyncConfig","c":[Config,Config2]}.
  std::string& text = cache.text;
  text.clear();
  text.reserve(cache.config.json.size() + cache.config2.json.size() + 32);
  text.append("{\"t\":");
  write_json_string(text, data::SyncConfig::NAME);
  text.append(",\"c\":[");
  text.append(cache.config.json);
  text.push_back(',');
  text.append(cache.config2.json);
  text.append("]}");

  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut framed(text.size() + 4);
  auto encoded = codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), framed);
  // A record too large to frame gives an empty frame, which the sender reports as it would
  // the failed encoding.
  cache.frame = std::make_shared<const std::string>(encoded.has_value() ? std::string(framed.str()) : std::string());
  return cache.frame;
}

}  // namespace libvantrel::ipc
