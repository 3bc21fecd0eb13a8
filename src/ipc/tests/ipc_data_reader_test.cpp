#include "ipc/data_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc/data_writer.h"
#include "ipc/sync_config_reader.h"

namespace libvantrel::ipc {
namespace {

using K = JsonErrorKind;

struct FrameCase {
  std::string frame;
  std::optional<Data> message;  // expected message, or
  K kind = K::Syntax;           // the failure expected
};
FrameCase accepts(std::string frame, Data d) { return {std::move(frame), std::move(d), K::Syntax}; }
FrameCase refuses(std::string frame, K kind) { return {std::move(frame), std::nullopt, kind}; }

void check(const FrameCase& c) {
  auto got = decode_data_text(c.frame);
  if (c.message) {
    ASSERT_TRUE(got.has_value()) << c.frame << ": " << got.error().description;
    EXPECT_EQ(*got, *c.message) << c.frame;
  } else {
    ASSERT_FALSE(got.has_value()) << c.frame << " was read as " << *got;
    EXPECT_EQ(json_error_kind_name(got.error().kind), json_error_kind_name(c.kind))
        << c.frame << ": " << got.error().description;
  }
  // The span entry point agrees.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.frame.data());
  EXPECT_EQ(decode_data_frame({bytes, c.frame.size()}).has_value(), c.message.has_value()) << c.frame;
}

const Data CLOSE = data::Close{};
const Data TEST = data::Test{};
const Data SYNC_READ = data::SyncConfig{};

TEST(DataReaderEnvelope, ObjectAndArrayForms) {
  const FrameCase cases[] = {
      accepts(R"({"t":"Close"})", CLOSE),
      accepts(R"({"t":"Close","c":null})", CLOSE),
      accepts(R"({"c":null,"t":"Close"})", CLOSE),
      accepts(R"(["Close",null])", CLOSE),
      accepts(" \t\r\n[ \"Close\" , null ] \n", CLOSE),
      accepts(R"({"\u0074":"Cl\u006fse"})", CLOSE),
      accepts(R"({"t":{"Close":null}})", CLOSE),
      accepts(R"({"t" : { "Close" : null } , "c" : null})", CLOSE),
      accepts(R"({"x":[1,{"y":2}],"t":"Test","z":null})", TEST),
      accepts(R"({"c":null,"x":{"t":1,"c":2},"t":"Test"})", TEST),
      refuses(R"(["Close"])", K::InvalidLength),
      refuses(R"([])", K::InvalidLength),
      refuses(R"(["Close",])", K::TrailingComma),
      refuses(R"(["Close",null,])", K::TrailingComma),
      refuses(R"(["Close",null,1])", K::TrailingCharacters),
      refuses(R"(["Close" null])", K::Syntax),
      refuses(R"(["Close",null)", K::EndOfInput),
      refuses(R"([{"Close":null},null])", K::InvalidType),
      refuses(R"([7,null])", K::InvalidType),
      refuses(R"({"t":"Close","c":{}})", K::InvalidType),
      refuses(R"({"t":"Close","c":0})", K::InvalidType),
      refuses(R"({"c":{},"t":"Close"})", K::InvalidType),
      refuses(R"({"t":{"Close":0}})", K::InvalidType),
      refuses(R"({"t":{"Close":null,"Test":null}})", K::Syntax),
      refuses(R"({"t":{}})", K::Syntax),
      refuses(R"({"t":7})", K::Syntax),
      refuses(R"({"t":["Close"]})", K::Syntax),
      refuses(R"({"t":null})", K::Syntax),
      refuses(R"({"t":"close"})", K::UnknownVariant),
      refuses(R"({"t":""})", K::UnknownVariant),
      refuses(R"({"t":{"close":null}})", K::UnknownVariant),
      refuses(R"({"t" "Close"})", K::Syntax),
      refuses(R"({"t":"Close",})", K::TrailingComma),
      refuses(R"({"t":"Close")", K::EndOfInput),
      refuses(R"({t:"Close"})", K::Syntax),
      refuses(R"("Close")", K::InvalidType),
      refuses("7", K::InvalidType),
      refuses("null", K::InvalidType),
      refuses("", K::EndOfInput),
      refuses(" \n\t\r", K::EndOfInput),
  };
  for (const auto& c : cases) check(c);
}

// The compact form with the tag first has a short way to its payload; texts that leave it
// at any point are read as any other form.
TEST(DataReaderEnvelope, CompactFormAndItsNearMisses) {
  const FrameCase cases[] = {
      accepts(R"({"t":"SyncConfig","c":null})", SYNC_READ),
      accepts(R"({"t":"Close","c":null,"x":[1]})", CLOSE),
      accepts(R"({"t":"Cl\u006fse","c":null})", CLOSE),
      accepts(R"({"t":"Close" ,"c":null})", CLOSE),
      accepts(R"({"t":"Close", "c":null})", CLOSE),
      accepts(R"({"t":"Close","c" :null})", CLOSE),
      refuses(R"({"t":"Closed","c":null})", K::UnknownVariant),
      refuses(R"({"t":"Cl\u006fsed","c":null})", K::UnknownVariant),
      refuses("{\"t\":\"Clo\x01se\",\"c\":null}", K::Syntax),
      refuses(R"({"t":"Close","c":})", K::Syntax),
      refuses(R"({"t":"Close","c":null)", K::EndOfInput),
      refuses(R"({"t":"Close","c")", K::EndOfInput),
      refuses(R"({"t":"Close)", K::EndOfInput),
      refuses(R"({"t":"ClickTime","c":"x"})", K::InvalidType),
  };
  for (const auto& c : cases) check(c);
}

TEST(DataReaderEnvelope, DuplicateAndMissingMembers) {
  const FrameCase cases[] = {
      refuses(R"({"t":"Test","t":"Test"})", K::DuplicateField),
      refuses(R"({"c":null,"c":null,"t":"Test"})", K::DuplicateField),
      refuses(R"({"t":"Test","c":null,"c":null})", K::DuplicateField),
      refuses(R"({"t":"Test","c":null,"t":"Close"})", K::DuplicateField),
      refuses(R"({"c":null,"t":"Test","c":null})", K::DuplicateField),
      refuses(R"({})", K::MissingField),
      refuses(R"({"x":1})", K::MissingField),
      refuses(R"({"c":5})", K::MissingField),
      refuses(R"({"t":"ClickTime"})", K::MissingField),
      refuses(R"({"t":"ClickTime","x":5})", K::MissingField),
  };
  for (const auto& c : cases) check(c);
}

TEST(DataReaderEnvelope, OnlyWhiteSpaceMayFollowTheMessage) {
  const FrameCase cases[] = {
      accepts("{\"t\":\"Close\"} \r\n\t", CLOSE),
      refuses(R"({"t":"Close"}x)", K::TrailingCharacters),
      refuses(R"({"t":"Close"}{"t":"Close"})", K::TrailingCharacters),
      refuses(R"(["Close",null]])", K::TrailingCharacters),
      refuses("{\"t\":\"Close\"}\x0b", K::TrailingCharacters),
      refuses(std::string("{\"t\":\"Close\"}\0", 14), K::TrailingCharacters),
  };
  for (const auto& c : cases) check(c);
}

// Without "c" a unit variant stands as it is, an optional payload is absent, and any
// other variant is refused.
TEST(DataReaderEnvelope, AbsentContentByVariant) {
  const std::set<std::string_view> units{"Authorize",       "Close",          "Test",          "TestRendezvousServer",
                                         "Deployed",        "Empty",          "Disconnected",  "SwitchSidesBack",
                                         "VoiceCallIncoming", "StartVoiceCall", "CheckHwcodec", "ClearTrustedDevices"};
  const std::set<std::string_view> optional{"SystemInfo",   "UserSid",     "OnlineStatus",  "Options",
                                            "NatType",      "ConfirmedKey", "Socks",        "SyncConfig",
                                            "VideoConnCount", "HwCodecConfig", "InstallOption", "SocksWs",
                                            "ControlPermissionsRemoteModify"};
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < DATA_VARIANT_COUNT; ++i) {
    const std::string_view name = Data::VARIANT_NAMES[i];
    const std::string frame = fmt::format(R"({{"t":"{}"}})", name);
    auto got = decode_data_text(frame);
    if (units.contains(name) || optional.contains(name)) {
      ASSERT_TRUE(got.has_value()) << frame << ": " << got.error().description;
      EXPECT_EQ(got->index(), i);
      // The same message as with "c": null, which the writer produces for these.
      EXPECT_EQ(data_to_json(*got), units.contains(name) ? frame : fmt::format(R"({{"t":"{}","c":null}})", name));
      ++accepted;
    } else {
      ASSERT_FALSE(got.has_value()) << frame;
      EXPECT_EQ(got.error().kind, K::MissingField) << frame;
      EXPECT_EQ(got.error().description, "missing field `c`");
    }
    // The array form has no such rule: the payload is always due.
    auto array = decode_data_text(fmt::format(R"(["{}"])", name));
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().kind, K::InvalidLength);
  }
  EXPECT_EQ(accepted, units.size() + optional.size());
}

TEST(DataReaderEnvelope, UnknownTagListsEveryVariant) {
  auto got = decode_data_text(R"({"t":"Nope"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, K::UnknownVariant);
  for (std::string_view name : Data::VARIANT_NAMES) {
    EXPECT_NE(got.error().description.find(fmt::format("`{}`", name)), std::string::npos) << name;
  }
}

TEST(DataReaderText, Utf8IsCheckedOverTheWholeFrame) {
  const FrameCase cases[] = {
      accepts("{\"x\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"t\":\"Close\"}", CLOSE),
      refuses("{\"x\":\"\xff\",\"t\":\"Close\"}", K::NotUtf8),
      refuses("{\"x\":\"\xc0\xaf\",\"t\":\"Close\"}", K::NotUtf8),
      refuses("{\"x\":\"\xed\xa0\x80\",\"t\":\"Close\"}", K::NotUtf8),
      refuses("{\"x\":\"\xf4\x90\x80\x80\",\"t\":\"Close\"}", K::NotUtf8),
      refuses("{\"t\":\"Close\"}\xe2\x82", K::NotUtf8),
      refuses("{\"t\":\"Close\"}   \x80", K::NotUtf8),
  };
  for (const auto& c : cases) check(c);
}

TEST(DataReaderText, SurrogatesAndControlCharacters) {
  const FrameCase cases[] = {
      // Skipped values are checked for syntax only...
      accepts(R"({"x":"\ud800","t":"Close"})", CLOSE),
      accepts(R"({"x":["\udc00",{"y":"\ud800z"}],"t":"Close"})", CLOSE),
      accepts(R"({"t":"Close","x":"\ud800"})", CLOSE),
      // ... but member names, the tag and read texts must be valid Unicode.
      refuses(R"({"\ud800":1,"t":"Close"})", K::Syntax),
      refuses(R"({"x":{"\ud800":1},"t":"Close"})", K::Syntax),
      refuses(R"({"t":"Close\ud800"})", K::Syntax),
      refuses(R"({"t":{"\udc00":null}})", K::Syntax),
      refuses(R"({"t":"SyncConfig","c":[{"id":"\ud800"},{}]})", K::Syntax),
      // A value buffered because "c" came first is read whole, strictly.
      refuses(R"({"c":"\ud800","t":"Close"})", K::Syntax),
      refuses("{\"x\":\"a\tb\",\"t\":\"Close\"}", K::Syntax),
      refuses("{\"x\":\"a\nb\",\"t\":\"Close\"}", K::Syntax),
      refuses(R"({"x":"\q","t":"Close"})", K::Syntax),
  };
  for (const auto& c : cases) check(c);
}

std::string nested(std::size_t depth) {
  std::string s(depth, '[');
  return s + std::string(depth, ']');
}

TEST(DataReaderText, NestingBudgetCountsWhatIsRead) {
  // Envelope, pair and Config take three units; a member of Config holds the rest.
  auto sync_with_member = [](std::size_t depth, bool tag_first) {
    const std::string payload = "[{\"x\":" + nested(depth) + "},{}]";
    return tag_first ? "{\"t\":\"SyncConfig\",\"c\":" + payload + "}" : "{\"c\":" + payload + ",\"t\":\"SyncConfig\"}";
  };
  const Data defaults = data::SyncConfig{SyncConfigPair{}};
  const FrameCase cases[] = {
      accepts(sync_with_member(124, true), defaults),   // 127 open at once
      accepts(sync_with_member(124, false), defaults),  // the same when buffered
      accepts(sync_with_member(125, true), defaults),   // skipped from the text: no budget
      refuses(sync_with_member(125, false), K::NestingTooDeep),
      accepts(sync_with_member(100000, true), defaults),
      // Members of the envelope are skipped at any depth.
      accepts("{\"x\":" + nested(200000) + ",\"t\":\"Close\"}", CLOSE),
  };
  for (const auto& c : cases) check(c);

}

// A payload gives the same message whether "t" or "c" comes first, or in the array form.
TEST(DataReaderEnvelope, PayloadOrderDoesNotMatter) {
  const std::pair<std::string_view, std::string_view> payloads[] = {
      {"Close", "null"},
      {"SyncConfig", "null"},
      {"SyncConfig", R"([{"id":"a"},{"nat_type":3}])"},
      {"Socks", R"({"proxy":"p","username":"u"})"},
      {"Socks", "null"},
      {"ClickTime", "-5"},
      {"Options", R"({"a":"b"})"},
      {"RawMessage", "[97,98,99]"},
      {"ChatMessage", R"({"text":"hi"})"},
      {"FS", R"({"t":"CancelWrite","c":{"id":1}})"},
      {"Mouse", R"({"t":"Refresh"})"},
      {"ReadJobInitResult", R"({"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[1]}})"},
      {"Whiteboard", R"(["w",{"t":"Clear"}])"},
      {"SwitchSidesUuid", R"(["a","b",null])"},
  };
  for (const auto& [tag, payload] : payloads) {
    const auto first = decode_data_text(fmt::format(R"({{"t":"{}","c":{}}})", tag, payload));
    const auto second = decode_data_text(fmt::format(R"({{"c":{},"t":"{}"}})", payload, tag));
    const auto array = decode_data_text(fmt::format(R"(["{}",{}])", tag, payload));
    ASSERT_TRUE(first.has_value()) << tag << " " << payload << ": " << first.error().description;
    ASSERT_TRUE(second.has_value()) << tag << " " << payload << ": " << second.error().description;
    ASSERT_TRUE(array.has_value()) << tag << " " << payload << ": " << array.error().description;
    EXPECT_EQ(first->variant_name(), tag);
    EXPECT_EQ(*first, *second) << tag;
    EXPECT_EQ(*first, *array) << tag;
  }
}

TEST(DataReaderEnvelope, ReadsWhatTheWriterWrites) {
  SyncConfigPair pair;
  pair.first.id = "123456789";
  pair.first.key_pair.secret_key = {1, 2, 3};
  pair.first.keys_confirmed = {{"rs.example", true}};
  pair.second.options = {{"allow-websocket", "Y"}};
  pair.second.socks = Socks5Server{"socks5://127.0.0.1:1080", "me", "secret"};
  const Data messages[] = {
      data::Close{}, data::SyncConfig{}, data::SyncConfig{pair}, data::Socks{}, data::Socks{*pair.second.socks},
      data::ClearTrustedDevices{}, data::Options{}, data::InstallOption{},
  };
  for (const Data& m : messages) {
    const std::string text = data_to_json(m);
    auto got = decode_data_text(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().description;
    EXPECT_EQ(*got, m) << text;
  }
}

TEST(DataReaderDispatch, EveryVariantReachesItsOwnReader) {
  // Given null, a variant's reader either builds that variant (no payload or an optional
  // one) or refuses the kind of value, on both ways alike.
  for (std::size_t i = 0; i < DATA_VARIANT_COUNT; ++i) {
    JsonReader r("null");
    auto got = data_payload_from_json(i, r);
    auto buffered = data_payload_from_content(i, JsonValue{});
    ASSERT_EQ(got.has_value(), buffered.has_value()) << Data::VARIANT_NAMES[i];
    if (!got) {
      EXPECT_EQ(got.error().kind, K::InvalidType) << Data::VARIANT_NAMES[i] << ": " << got.error().description;
      continue;
    }
    EXPECT_EQ(got->index(), i) << Data::VARIANT_NAMES[i];
    EXPECT_EQ(*buffered, *got);
  }
  JsonReader r("null");
  EXPECT_FALSE(data_payload_from_json(DATA_VARIANT_COUNT, r).has_value());
}

}  // namespace
}  // namespace libvantrel::ipc
