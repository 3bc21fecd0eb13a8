#include <gtest/gtest.h>

#include "ipc/connection.h"
#include "ipc/sync_config_reply.h"
#include "ipc_settings_test_home.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"

namespace libvantrel::ipc {
namespace {

using zeb_common::config::Config;
using zeb_common::config::Config2;

// The frame a read reply had when it copied the records and encoded the copy.
std::string encoded_copy() {
  zeb_common::bytes_codec::BytesCodec codec;
  zeb_common::bytes_codec::BytesMut out(256);
  EXPECT_TRUE(encode_data_frame(codec, Data{data::SyncConfig{std::make_pair(Config::get(), Config2::get())}}, out)
                  .has_value());
  return std::string(out.str());
}

// The kept reply is exactly the encoding of a fresh copy, after every kind of change to
// either record (a whole-record write, a single-field setter, an option write, the store
// forgetting its records), and it is written again only after a change.
TEST(SyncConfigReply, MatchesAFreshEncodingAfterEveryChangeAndOnlyThenIsRewritten) {
  testing::SettingsTestHome home;
  auto first = sync_config_read_reply();
  EXPECT_EQ(*first, encoded_copy());
  EXPECT_EQ(sync_config_read_reply(), first) << "unchanged records were written again";

  Config c = Config::get();
  c.id = "123456789";
  c.key_pair.secret_key = {1, 2, 3};
  c.key_pair.public_key = {4, 5};
  ASSERT_TRUE(Config::set(c));
  auto after_config = sync_config_read_reply();
  EXPECT_EQ(*after_config, encoded_copy());
  EXPECT_NE(*after_config, *first);

  Config2 c2 = Config2::get();
  for (int i = 0; i < 300; ++i) c2.options["key-" + std::to_string(i)] = "needs \"escaping\" \\ " + std::to_string(i);
  ASSERT_TRUE(Config2::set(c2));
  EXPECT_EQ(*sync_config_read_reply(), encoded_copy());

  Config::set_nat_type(2);
  EXPECT_EQ(*sync_config_read_reply(), encoded_copy());
  Config::set_option("direct-server", "Y");
  EXPECT_EQ(*sync_config_read_reply(), encoded_copy());
  Config::set_key_confirmed(true);
  EXPECT_EQ(*sync_config_read_reply(), encoded_copy());

  // Forgotten and loaded again from the files.
  testing::SettingsTestHome::reset();
  EXPECT_EQ(*sync_config_read_reply(), encoded_copy());
}

}  // namespace
}  // namespace libvantrel::ipc
