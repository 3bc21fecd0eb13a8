#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capsel/hwcodec.h"
#include "hwcodec_test_home.h"

namespace {

namespace hw = capsel::common::hwcodec;
using hw::CodecFormat;
using hw::HwDeviceType;

hw::CodecInfo codec(std::string name, CodecFormat format, std::int32_t priority, HwDeviceType device) {
  return hw::CodecInfo{std::move(name), std::nullopt, format, priority, device};
}

// Two decoders and an encoder, one name needing every kind of escape.
hw::HwCodecConfig sample() {
  hw::HwCodecConfig c;
  c.signature = 18446744073709551615u;
  c.ram_encode = {codec("h264_videotoolbox", CodecFormat::H264, -2147483648, HwDeviceType::AV_HWDEVICE_TYPE_VIDEOTOOLBOX)};
  c.ram_decode = {codec("q\"b\\l\nc\x01/\x7f\xc3\xa9", CodecFormat::AV1, 2147483647, HwDeviceType::AV_HWDEVICE_TYPE_VULKAN),
                  codec("", CodecFormat::VP8, 0, HwDeviceType::AV_HWDEVICE_TYPE_NONE)};
  return c;
}

TEST(HwCodecJsonTest, WritesBothLayoutsByteForByte) {
  const hw::HwCodecConfig empty;
  const std::string compact_empty = R"({"signature":0,"ram_encode":[],"ram_decode":[]})";
  EXPECT_EQ(hw::hwcodec_config_to_json(empty), compact_empty);
  EXPECT_EQ(compact_empty.size(), 47u);
  EXPECT_EQ(hw::hwcodec_config_to_pretty_json(empty),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");

  const hw::HwCodecConfig c = sample();
  EXPECT_EQ(hw::hwcodec_config_to_json(c),
            R"({"signature":18446744073709551615,"ram_encode":[{"name":"h264_videotoolbox","format":"H264",)"
            R"("priority":-2147483648,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[)"
            R"({"name":"q\"b\\l\nc\u0001/)" "\x7f\xc3\xa9" R"(","format":"AV1","priority":2147483647,)"
            R"("hwdevice":"AV_HWDEVICE_TYPE_VULKAN"},{"name":"","format":"VP8","priority":0,)"
            R"("hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})");
  EXPECT_EQ(hw::hwcodec_config_to_pretty_json(c),
            "{\n"
            "  \"signature\": 18446744073709551615,\n"
            "  \"ram_encode\": [\n"
            "    {\n"
            "      \"name\": \"h264_videotoolbox\",\n"
            "      \"format\": \"H264\",\n"
            "      \"priority\": -2147483648,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
            "    }\n"
            "  ],\n"
            "  \"ram_decode\": [\n"
            "    {\n"
            "      \"name\": \"q\\\"b\\\\l\\nc\\u0001/\x7f\xc3\xa9\",\n"
            "      \"format\": \"AV1\",\n"
            "      \"priority\": 2147483647,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VULKAN\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"\",\n"
            "      \"format\": \"VP8\",\n"
            "      \"priority\": 0,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_NONE\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(HwCodecJsonTest, BothLayoutsReadBackWithoutTheSecondName) {
  hw::HwCodecConfig c = sample();
  c.ram_decode[1].mc_name = "kept in memory only";
  for (const std::string& text : {hw::hwcodec_config_to_json(c), hw::hwcodec_config_to_pretty_json(c)}) {
    EXPECT_EQ(text.find("mc_name"), std::string::npos);
    auto back = hw::parse_hwcodec_config(text);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    hw::HwCodecConfig expected = c;
    expected.ram_decode[1].mc_name.reset();
    EXPECT_EQ(*back, expected);
  }
}

TEST(HwCodecJsonTest, DebugTextNamesEveryField) {
  hw::HwCodecConfig c;
  c.signature = 3;
  c.ram_decode = {codec("a\"b", CodecFormat::VP9, -1, HwDeviceType::AV_HWDEVICE_TYPE_QSV),
                  codec("c", CodecFormat::H265, 2, HwDeviceType::AV_HWDEVICE_TYPE_CUDA)};
  c.ram_decode[1].mc_name = "m\n";
  EXPECT_EQ(hw::debug_string(c),
            "HwCodecConfig { signature: 3, ram_encode: [], ram_decode: ["
            "CodecInfo { name: \"a\\\"b\", mc_name: None, format: VP9, priority: -1, hwdevice: AV_HWDEVICE_TYPE_QSV }, "
            "CodecInfo { name: \"c\", mc_name: Some(\"m\\n\"), format: H265, priority: 2, hwdevice: AV_HWDEVICE_TYPE_CUDA }] }");
}

class HwCodecReaderTest : public hwcodec_test::TestHome {};

TEST_F(HwCodecReaderTest, ReadsTheRecordRulesAndRefusesTheRest) {
  const std::string qsv = R"(["n","VP9",3,"AV_HWDEVICE_TYPE_QSV"])";
  const hw::CodecInfo qsv_entry = codec("n", CodecFormat::VP9, 3, HwDeviceType::AV_HWDEVICE_TYPE_QSV);
  auto with = [](std::uint64_t signature, std::vector<hw::CodecInfo> enc = {}, std::vector<hw::CodecInfo> dec = {}) {
    return hw::HwCodecConfig{signature, std::move(enc), std::move(dec)};
  };
  struct Accepted {
    std::string text;
    hw::HwCodecConfig record;
  };
  const Accepted accepted[] = {
      {"{}", {}},
      {"[]", {}},
      {" \t\r\n[5] \n", with(5)},
      {"[5,[],[" + qsv + "]]", with(5, {}, {qsv_entry})},
      {R"({"ram_decode":[)" + qsv + R"(],"x":{"y":[1,{"z":null}]},"signature":1})", with(1, {}, {qsv_entry})},
      {R"({"signature":18446744073709551615})", with(18446744073709551615u)},
      {R"({"ram_encode":[{"hwdevice":{"AV_HWDEVICE_TYPE_DRM":null},"priority":-2147483648,"mc_name":"gone",)"
       R"("format":{"AV1":null},"name":"e\u00e9\ud83d\ude00"}]})",
       with(0, {codec("e\xc3\xa9\xf0\x9f\x98\x80", CodecFormat::AV1, -2147483648, HwDeviceType::AV_HWDEVICE_TYPE_DRM)})},
  };
  for (const Accepted& c : accepted) {
    auto r = hw::parse_hwcodec_config(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.record) << c.text;
  }

  struct Refused {
    std::string text;
    std::string named;  // a part of the message
  };
  const std::string entry_head = R"({"ram_encode":[)";
  const Refused refused[] = {
      {R"({"signature":1,"signature":2})", "duplicate field `signature`"},
      {entry_head + R"({"name":"a","name":"b","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})",
       "duplicate field `name`"},
      {R"({"signature":-1})", "u64"},
      {R"({"signature":18446744073709551616})", "u64"},
      {R"({"signature":1.0})", "u64"},
      {R"([1e0])", "u64"},
      {R"({"signature":"1"})", "u64"},
      {entry_head + R"(["n","VP9",1.0,"AV_HWDEVICE_TYPE_QSV"]]})", "i32"},
      {entry_head + R"(["n","VP9",2147483648,"AV_HWDEVICE_TYPE_QSV"]]})", "i32"},
      {entry_head + R"(["n","VP9",-2147483649,"AV_HWDEVICE_TYPE_QSV"]]})", "i32"},
      {entry_head + R"(["n","h264",1,"AV_HWDEVICE_TYPE_QSV"]]})", "unknown variant `h264`, expected one of `H264`, `H265`, `VP8`, `VP9`, `AV1`"},
      {entry_head + R"(["n","VP9",1,"av_hwdevice_type_qsv"]]})", "AV_HWDEVICE_TYPE_NONE"},
      {entry_head + R"(["n",{"VP9":1},1,"AV_HWDEVICE_TYPE_QSV"]]})", "unit"},
      {entry_head + R"(["n",{"VP9":null,"AV1":null},1,"AV_HWDEVICE_TYPE_QSV"]]})", "expected `}`"},
      {entry_head + R"(["n",4,1,"AV_HWDEVICE_TYPE_QSV"]]})", "variant tag"},
      {entry_head + R"({"name":"n","format":"VP9","priority":1}]})", "missing field `hwdevice`"},
      {entry_head + R"(["n","VP9",1]]})", "struct CodecInfo with 4 elements"},
      {entry_head + R"(["n","VP9",1,"AV_HWDEVICE_TYPE_QSV",5]]})", "trailing characters"},
      {entry_head + R"(5]})", "struct CodecInfo"},
      {entry_head + R"([1,"VP9",1,"AV_HWDEVICE_TYPE_QSV"]]})", "a string"},
      {R"({"ram_decode":null})", "a sequence"},
      {R"([0,[],[],[]])", "trailing characters"},
      {R"("text")", "struct HwCodecConfig"},
      {R"(null)", "struct HwCodecConfig"},
      {R"({} x)", "trailing characters"},
      {R"({}{})", "trailing characters"},
      {R"({"signature":1,})", "trailing comma"},
      {R"({"x":[1,]})", ""},
      {R"({"x":01})", ""},
      {"{\"x\":\"\xff\"}", "UTF-8"},
      {"", ""},
      {"not json", ""},
  };
  for (const Refused& c : refused) {
    auto r = hw::parse_hwcodec_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message().find(c.named), std::string::npos) << c.text << ": " << r.error();
    // The one caller keeps the default record instead.
    hw::set_hwcodec_config(c.text);
    EXPECT_EQ(hw::get_hwcodec_config(), hw::HwCodecConfig{}) << c.text;
  }
}

TEST(HwCodecJsonTest, ErrorsNameLineAndColumn) {
  auto r = hw::parse_hwcodec_config("{\n  \"signature\": 1,\n  \"signature\": 2\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "duplicate field `signature` at line 3 column 14");
}

}  // namespace
