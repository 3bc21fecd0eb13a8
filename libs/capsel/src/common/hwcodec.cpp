#include "capsel/hwcodec.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "base/utf8.h"
#include "zeb_common/json/reader.h"
#include "zeb_common/json/writer.h"

namespace capsel::common::hwcodec {

namespace {

namespace json = zeb_common::json;

// A field that lives in memory and in the debug text only, never in JSON.
template <class Rec, class T>
struct MemoryField {
  std::string_view name;
  T Rec::*member;
};
template <class Rec, class T>
constexpr MemoryField<Rec, T> memory_field(std::string_view name, T Rec::*member) {
  return {name, member};
}

// Each record's fields, once, in declaration order: they drive the JSON reading, both JSON
// layouts and the debug text.
constexpr auto codec_info_fields() {
  return std::tuple{json::json_field("name", &CodecInfo::name), memory_field("mc_name", &CodecInfo::mc_name),
                    json::json_field("format", &CodecInfo::format), json::json_field("priority", &CodecInfo::priority),
                    json::json_field("hwdevice", &CodecInfo::hwdevice)};
}
constexpr auto hwcodec_config_fields() {
  return std::tuple{json::json_field("signature", &HwCodecConfig::signature),
                    json::json_field("ram_encode", &HwCodecConfig::ram_encode),
                    json::json_field("ram_decode", &HwCodecConfig::ram_decode)};
}

template <class Rec, class T>
constexpr std::tuple<json::JsonField<Rec, T>> json_only(const json::JsonField<Rec, T>& f) {
  return {f};
}
template <class Rec, class T>
constexpr std::tuple<> json_only(const MemoryField<Rec, T>&) {
  return {};
}
// The fields of a table that JSON carries.
template <class Table>
constexpr auto json_fields(const Table& table) {
  return std::apply([](const auto&... f) { return std::tuple_cat(json_only(f)...); }, table);
}

// ---- Writing.

void write_value(json::JsonWriter& w, const std::string& v) { w.string(v); }
void write_value(json::JsonWriter& w, std::uint64_t v) { w.uint(v); }
void write_value(json::JsonWriter& w, std::int32_t v) { w.sint(v); }
void write_value(json::JsonWriter& w, CodecFormat v) { w.string(CODEC_FORMAT_NAMES[static_cast<std::size_t>(v)]); }
void write_value(json::JsonWriter& w, HwDeviceType v) { w.string(HW_DEVICE_TYPE_NAMES[static_cast<std::size_t>(v)]); }
void write_value(json::JsonWriter& w, const CodecInfo& v);
void write_value(json::JsonWriter& w, const std::vector<CodecInfo>& list) {
  w.begin_array();
  for (const CodecInfo& c : list) write_value(w, c);
  w.end_array();
}

template <class Rec, class Table>
void write_record(json::JsonWriter& w, const Rec& rec, const Table& table) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        ((w.key(f.name), write_value(w, rec.*(f.member))), ...);
      },
      json_fields(table));
  w.end_object();
}
void write_value(json::JsonWriter& w, const CodecInfo& v) { write_record(w, v, codec_info_fields()); }

std::string write_config(const HwCodecConfig& config, json::JsonWriter::Layout layout) {
  std::string out;
  json::JsonWriter w(out, layout);
  write_record(w, config, hwcodec_config_fields());
  return out;
}

// ---- The debug text.

void debug_value(std::string& out, const std::string& v) { out += fmt::format("{:?}", v); }
void debug_value(std::string& out, const std::optional<std::string>& v) {
  out += v ? fmt::format("Some({:?})", *v) : std::string("None");
}
void debug_value(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void debug_value(std::string& out, std::int32_t v) { out += std::to_string(v); }
void debug_value(std::string& out, CodecFormat v) { out += CODEC_FORMAT_NAMES[static_cast<std::size_t>(v)]; }
void debug_value(std::string& out, HwDeviceType v) { out += HW_DEVICE_TYPE_NAMES[static_cast<std::size_t>(v)]; }
void debug_value(std::string& out, const CodecInfo& v);
void debug_value(std::string& out, const std::vector<CodecInfo>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    debug_value(out, list[i]);
  }
  out += ']';
}

template <class Rec, class Table>
void debug_record(std::string& out, std::string_view type, const Rec& rec, const Table& table) {
  out += type;
  out += " { ";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        ((out += first ? "" : ", ", first = false, out += f.name, out += ": ", debug_value(out, rec.*(f.member))), ...);
      },
      table);
  out += " }";
}
void debug_value(std::string& out, const CodecInfo& v) { debug_record(out, "CodecInfo", v, codec_info_fields()); }

}  // namespace

}  // namespace capsel::common::hwcodec

namespace zeb_common::json {

namespace hw = capsel::common::hwcodec;

// An enumeration by its name: "H264" or {"H264": null}.
template <class E, const auto& NAMES>
struct UnitEnumRead {
  static JsonResult<E> from_json(JsonReader& r) {
    auto i = read_unit_variant(r, NAMES);
    JSON_TRY(i);
    return static_cast<E>(*i);
  }
};
template <>
struct JsonRead<hw::CodecFormat> : UnitEnumRead<hw::CodecFormat, hw::CODEC_FORMAT_NAMES> {};
template <>
struct JsonRead<hw::HwDeviceType> : UnitEnumRead<hw::HwDeviceType, hw::HW_DEVICE_TYPE_NAMES> {};
// All four members required; or an array of exactly the four.
template <>
struct JsonRead<hw::CodecInfo> {
  static JsonResult<hw::CodecInfo> from_json(JsonReader& r) {
    return std::apply(
        [&](const auto&... f) { return read_struct_or_array<hw::CodecInfo>(r, "struct CodecInfo", f...); },
        hw::json_fields(hw::codec_info_fields()));
  }
};

}  // namespace zeb_common::json

namespace capsel::common::hwcodec {

zeb_common::Result<HwCodecConfig> parse_hwcodec_config(std::string_view text) {
  namespace json = zeb_common::json;
  if (!zeb_common::utf8::is_valid(text)) return zeb_common::fail("the codec record is not valid UTF-8");
  json::JsonReader r(text);
  // Absent members keep their default; an array may stop after any field.
  auto config = std::apply(
      [&](const auto&... f) { return json::read_struct_or_prefix<HwCodecConfig>(r, "struct HwCodecConfig", f...); },
      hwcodec_config_fields());
  if (config.has_value() && !r.at_end())
    config = json::json_fail(json::JsonErrorKind::TrailingCharacters, "trailing characters");
  if (!config.has_value()) {
    const auto [line, column] = r.line_and_column();
    return zeb_common::fail(fmt::format("{} at line {} column {}", config.error().description, line, column));
  }
  return std::move(*config);
}

std::string hwcodec_config_to_json(const HwCodecConfig& config) {
  return write_config(config, zeb_common::json::JsonWriter::Layout::Compact);
}

std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config) {
  return write_config(config, zeb_common::json::JsonWriter::Layout::Pretty);
}

std::string debug_string(const CodecInfo& info) {
  std::string out;
  debug_value(out, info);
  return out;
}

std::string debug_string(const HwCodecConfig& config) {
  std::string out;
  debug_record(out, "HwCodecConfig", config, hwcodec_config_fields());
  return out;
}

}  // namespace capsel::common::hwcodec
