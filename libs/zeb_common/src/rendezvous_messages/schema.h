// Field tables of the rendezvous messages: field number and member, in ascending number.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "codec.h"

namespace zeb_common::rendezvous_messages::codec {

template <>
struct Schema<NestedInt64> {
  static constexpr std::string_view kName = "NestedInt64";
  using Fields = FieldList<Field<1, &NestedInt64::field1>>;
};
template <>
struct Schema<NestedString> {
  static constexpr std::string_view kName = "NestedString";
  using Fields = FieldList<Field<1, &NestedString::field1>>;
};
template <>
struct Schema<StringPair> {
  static constexpr std::string_view kName = "StringPair";
  using Fields = FieldList<Field<1, &StringPair::field1>,
                         Field<2, &StringPair::field2>>;
};
template <>
struct Schema<RendezvousBody6> {
  static constexpr std::string_view kName = "RendezvousBody6";
  using Fields = FieldList<Field<1, &RendezvousBody6::field1>,
                         Field<2, &RendezvousBody6::field2>>;
};
template <>
struct Schema<RendezvousBody7> {
  static constexpr std::string_view kName = "RendezvousBody7";
  using Fields = FieldList<Field<2, &RendezvousBody7::field2>>;
};
template <>
struct Schema<RendezvousBody8> {
  static constexpr std::string_view kName = "RendezvousBody8";
  using Fields = FieldList<Field<1, &RendezvousBody8::field1>,
                         Field<2, &RendezvousBody8::field2>,
                         Field<3, &RendezvousBody8::field3>,
                         Field<4, &RendezvousBody8::field4>,
                         Field<5, &RendezvousBody8::field5>,
                         Field<6, &RendezvousBody8::field6>,
                         Field<7, &RendezvousBody8::field7>,
                         Field<8, &RendezvousBody8::field8>,
                         Field<9, &RendezvousBody8::field9>,
                         Field<10, &RendezvousBody8::field10>>;
};
template <>
struct Schema<RendezvousBody9> {
  static constexpr std::string_view kName = "RendezvousBody9";
  using Fields = FieldList<Field<1, &RendezvousBody9::field1>,
                         Field<2, &RendezvousBody9::field2>,
                         Field<3, &RendezvousBody9::field3>,
                         Field<4, &RendezvousBody9::field4>,
                         Field<5, &RendezvousBody9::field5>,
                         Field<6, &RendezvousBody9::field6>,
                         Field<7, &RendezvousBody9::field7>,
                         Field<8, &RendezvousBody9::field8>,
                         Field<9, &RendezvousBody9::field9>>;
};
template <>
struct Schema<RendezvousBody10> {
  static constexpr std::string_view kName = "RendezvousBody10";
  using Fields = FieldList<Field<1, &RendezvousBody10::field1>,
                         Field<2, &RendezvousBody10::field2>,
                         Field<3, &RendezvousBody10::field3>,
                         Field<4, &RendezvousBody10::field4>,
                         Field<5, &RendezvousBody10::field5>,
                         Field<6, &RendezvousBody10::field6>,
                         Field<7, &RendezvousBody10::field7>>;
};
template <>
struct Schema<RendezvousBody11> {
  static constexpr std::string_view kName = "RendezvousBody11";
  using Fields = FieldList<Field<1, &RendezvousBody11::field1>,
                         Field<2, &RendezvousBody11::field2>,
                         Field<3, &RendezvousBody11::field3>,
                         Field<4, &RendezvousBody11::field4>,
                         OneOfField<5, &RendezvousBody11::field5_or_6, 1>,
                         OneOfField<6, &RendezvousBody11::field5_or_6, 2>,
                         Field<7, &RendezvousBody11::field7>,
                         Field<8, &RendezvousBody11::field8>,
                         Field<9, &RendezvousBody11::field9>,
                         Field<10, &RendezvousBody11::field10>,
                         Field<11, &RendezvousBody11::field11>>;
};
template <>
struct Schema<RendezvousBody12> {
  static constexpr std::string_view kName = "RendezvousBody12";
  using Fields = FieldList<Field<1, &RendezvousBody12::field1>,
                         Field<2, &RendezvousBody12::field2>,
                         Field<3, &RendezvousBody12::field3>,
                         Field<4, &RendezvousBody12::field4>,
                         Field<5, &RendezvousBody12::field5>>;
};
template <>
struct Schema<RendezvousBody13> {
  static constexpr std::string_view kName = "RendezvousBody13";
  using Fields = FieldList<Field<1, &RendezvousBody13::field1>,
                         Field<2, &RendezvousBody13::field2>,
                         Field<3, &RendezvousBody13::field3>,
                         Field<4, &RendezvousBody13::field4>,
                         Field<5, &RendezvousBody13::field5>,
                         Field<6, &RendezvousBody13::field6>>;
};
template <>
struct Schema<ServerListUpdate> {
  static constexpr std::string_view kName = "ServerListUpdate";
  using Fields = FieldList<Field<1, &ServerListUpdate::serial>,
                         Field<2, &ServerListUpdate::rendezvous_servers>>;
};
template <>
struct Schema<RendezvousBody15> {
  static constexpr std::string_view kName = "RendezvousBody15";
  using Fields = FieldList<Field<1, &RendezvousBody15::field1>,
                         Field<2, &RendezvousBody15::field2>,
                         Field<3, &RendezvousBody15::field3>,
                         Field<4, &RendezvousBody15::field4>,
                         Field<5, &RendezvousBody15::field5>>;
};
template <>
struct Schema<RendezvousBody16> {
  static constexpr std::string_view kName = "RendezvousBody16";
  using Fields = FieldList<Field<1, &RendezvousBody16::field1>,
                         Field<2, &RendezvousBody16::field2>>;
};
template <>
struct Schema<RendezvousBody17> {
  static constexpr std::string_view kName = "RendezvousBody17";
  using Fields = FieldList<Field<1, &RendezvousBody17::field1>>;
};
template <>
struct Schema<RendezvousBody18> {
  static constexpr std::string_view kName = "RendezvousBody18";
  using Fields = FieldList<Field<1, &RendezvousBody18::field1>,
                         Field<2, &RendezvousBody18::field2>,
                         Field<3, &RendezvousBody18::field3>,
                         Field<4, &RendezvousBody18::field4>,
                         Field<5, &RendezvousBody18::field5>,
                         Field<6, &RendezvousBody18::field6>,
                         Field<7, &RendezvousBody18::field7>,
                         Field<8, &RendezvousBody18::field8>,
                         Field<9, &RendezvousBody18::field9>,
                         Field<10, &RendezvousBody18::field10>>;
};
template <>
struct Schema<RendezvousBody19> {
  static constexpr std::string_view kName = "RendezvousBody19";
  using Fields = FieldList<Field<1, &RendezvousBody19::field1>,
                         Field<2, &RendezvousBody19::field2>,
                         Field<3, &RendezvousBody19::field3>,
                         OneOfField<4, &RendezvousBody19::field4_or_5, 1>,
                         OneOfField<5, &RendezvousBody19::field4_or_5, 2>,
                         Field<6, &RendezvousBody19::field6>,
                         Field<7, &RendezvousBody19::field7>,
                         Field<9, &RendezvousBody19::field9>,
                         Field<10, &RendezvousBody19::field10>,
                         Field<11, &RendezvousBody19::field11>>;
};
template <>
struct Schema<NatTestRequest> {
  static constexpr std::string_view kName = "NatTestRequest";
  using Fields = FieldList<Field<1, &NatTestRequest::serial>>;
};
template <>
struct Schema<NatTestResponse> {
  static constexpr std::string_view kName = "NatTestResponse";
  using Fields = FieldList<Field<1, &NatTestResponse::port>,
                         Field<2, &NatTestResponse::server_list>>;
};
template <>
struct Schema<RendezvousBody22> {
  static constexpr std::string_view kName = "RendezvousBody22";
  using Fields = FieldList<Field<1, &RendezvousBody22::field1>,
                         Field<2, &RendezvousBody22::field2>,
                         Field<3, &RendezvousBody22::field3>,
                         Field<4, &RendezvousBody22::field4>,
                         Field<5, &RendezvousBody22::field5>,
                         Field<6, &RendezvousBody22::field6>,
                         Field<7, &RendezvousBody22::field7>>;
};
template <>
struct Schema<RendezvousBody23> {
  static constexpr std::string_view kName = "RendezvousBody23";
  using Fields = FieldList<Field<1, &RendezvousBody23::field1>,
                         Field<2, &RendezvousBody23::field2>>;
};
template <>
struct Schema<RendezvousBody24> {
  static constexpr std::string_view kName = "RendezvousBody24";
  using Fields = FieldList<Field<1, &RendezvousBody24::field1>>;
};
template <>
struct Schema<RendezvousBody25> {
  static constexpr std::string_view kName = "RendezvousBody25";
  using Fields = FieldList<Field<1, &RendezvousBody25::field1>>;
};
template <>
struct Schema<RendezvousBody26> {
  static constexpr std::string_view kName = "RendezvousBody26";
  using Fields = FieldList<Field<1, &RendezvousBody26::field1>>;
};
template <>
struct Schema<RendezvousBody27> {
  static constexpr std::string_view kName = "RendezvousBody27";
  using Fields = FieldList<Field<1, &RendezvousBody27::field1>,
                         Field<2, &RendezvousBody27::field2>,
                         Field<3, &RendezvousBody27::field3>,
                         Field<4, &RendezvousBody27::field4>>;
};
template <>
struct Schema<RendezvousBody28> {
  static constexpr std::string_view kName = "RendezvousBody28";
  using Fields = FieldList<Field<1, &RendezvousBody28::field1>,
                         Field<2, &RendezvousBody28::field2>,
                         Field<3, &RendezvousBody28::field3>,
                         Field<4, &RendezvousBody28::field4>>;
};

// The envelope: only the body one-of, members in fields 6 to 28.
template <std::size_t... I>
FieldList<OneOfField<6 + I, &RendezvousMessage::body, I + 1>...> body_fields(std::index_sequence<I...>);

template <>
struct Schema<RendezvousMessage> {
  static constexpr std::string_view kName = "RendezvousMessage";
  static_assert(std::variant_size_v<Body> == 24);
  using Fields = decltype(body_fields(std::make_index_sequence<23>{}));
};

}  // namespace zeb_common::rendezvous_messages::codec
