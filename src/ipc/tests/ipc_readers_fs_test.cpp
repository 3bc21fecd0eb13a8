// File-transfer requests (`Data::FS`), the file-result messages and the switch-sides
// token, read through the frame decoder; and the small field and variant lookups.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data.h"
#include "ipc/data_writer.h"
#include "ipc/fs_readers.h"
#include "ipc/tests/ipc_readers_refusal_test_support.h"
#include "ipc/tests/ipc_readers_test_support.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {
namespace {

using test::Accepted;
using test::Refused;
using K = JsonErrorKind;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::vector<FS> one_of_each_fs_variant() {
  return {
      fs::ReadEmptyDirs{"/tmp/a b", true},
      fs::ReadDir{"/a", false},
      fs::RemoveDir{"/a/\"q\"", -1, true},
      fs::RemoveFile{"/a/f", 2147483647, -2147483648},
      fs::CreateDir{"C:\\dir", 3},
      fs::NewWrite{"/dst", 1, 2, {{"a.txt", 0}, {"b\n.bin", U64_MAX}}, true, U64_MAX, 9},
      fs::NewWrite{"/dst", 1, 2, {}, false, 0, 0},
      fs::CancelWrite{4},
      fs::WriteBlock{1, 2, ByteVec{0, 1, 255}, true},
      fs::WriteBlock{1, 2, ByteVec{}, false},
      fs::WriteDone{5, 6},
      fs::WriteError{5, 6, "disk full"},
      fs::WriteOffset{5, 6, 4294967295u},
      fs::CheckDigest{1, 2, U64_MAX, 1700000000, true, false},
      fs::SendConfirm{ByteVec{8, 0, 1}},
      fs::SendConfirm{ByteVec{}},
      fs::Rename{7, "/a/old", "new \xc3\xa9"},
      fs::ReadFile{"/src", 1, 2, true, 3, false},
      fs::CancelRead{1, 3},
      fs::SendConfirmForRead{1, 2, true, 4294967295u, 3},
      fs::ReadAllFiles{"/src", 1, false, 3},
  };
}

// {"t":"FS","c":{"t":"V","c":P}} with the inner envelope's "c" moved before its "t".
std::string inner_content_first(const std::string& json) {
  constexpr std::string_view head = R"({"t":"FS","c":)";
  if (!json.starts_with(head)) return json;
  const std::string inner = json.substr(head.size(), json.size() - head.size() - 1);
  return std::string(head) + test::content_first(inner) + "}";
}

// The FS message with payload object `c` for variant `name`.
std::string fs_json(std::string_view name, std::string_view c) {
  return std::string(R"({"t":"FS","c":{"t":")") + std::string(name) + R"(","c":)" + std::string(c) + "}}";
}

TEST(IpcReadersFs, EveryVariantReadsBackInEveryMemberOrderAndAsArrays) {
  for (const FS& value : one_of_each_fs_variant()) {
    const Data message = data::FS{value};
    const std::string json = data_to_json(message);
    const std::string inner = json.substr(14, json.size() - 15);
    for (const std::string& form : {json, test::content_first(json), inner_content_first(json),
                                    test::content_first(inner_content_first(json)),
                                    R"(["FS",)" + inner + "]"}) {
      test::expect_accepted({form, message});
    }
  }
}

TEST(IpcReadersFs, RecordPayloadsAcceptMembersInAnyOrderAndSkipUnknownOnes) {
  const std::vector<Accepted> cases{
      {fs_json("ReadDir", R"({"include_hidden":false,"dir":"/a"})"), data::FS{fs::ReadDir{"/a", false}}},
      {fs_json("ReadDir", R"({"x":[1,{"y":2}],"dir":"/a","x":null,"include_hidden":true})"),
       data::FS{fs::ReadDir{"/a", true}}},
      {fs_json("ReadDir", R"({"Dir":"/b","dir":"/a","include_hidden":true})"), data::FS{fs::ReadDir{"/a", true}}},
      {fs_json("Read\\u0044ir", R"({"dir":"\/a","include_hidden":true})"), data::FS{fs::ReadDir{"/a", true}}},
      {fs_json("CancelWrite", R"({"id":-2147483648})"), data::FS{fs::CancelWrite{-2147483648}}},
      // A byte block may come as a string, taken as the bytes of its text.
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"abc","compressed":false})"),
       data::FS{fs::WriteBlock{1, 2, ByteVec{0x61, 0x62, 0x63}, false}}},
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"\u00e9","compressed":false})"),
       data::FS{fs::WriteBlock{1, 2, ByteVec{0xC3, 0xA9}, false}}},
      {R"({"t":"FS","c":{"t":{"ReadDir":null},"c":{"dir":"","include_hidden":false}}})",
       data::FS{fs::ReadDir{"", false}}},
      {R"({"t":"FS","c":["SendConfirm",[1,2,3]]})", data::FS{fs::SendConfirm{ByteVec{1, 2, 3}}}},
  };
  for (const auto& c : cases) {
    test::expect_accepted_both(c);
    test::expect_accepted({inner_content_first(c.json), c.expected});
  }
}

TEST(IpcReadersFs, RefusesMalformedRecordPayloads) {
  const std::vector<Refused> cases{
      {fs_json("ReadDir", R"(["/a",false])"), K::InvalidType},
      {fs_json("ReadDir", R"({"dir":"/a"})"), K::MissingField},
      {fs_json("ReadDir", R"({"Dir":"/a","include_hidden":true})"), K::MissingField},
      {fs_json("ReadDir", R"({"dir":"/a","dir":"/a","include_hidden":true})"), K::DuplicateField},
      {fs_json("ReadDir", R"({"dir":"/a","x":tru,"include_hidden":true})"), K::Syntax},
      {fs_json("ReadDir", R"({"dir":null,"include_hidden":true})"), K::InvalidType},
      {fs_json("ReadDir", R"({"dir":"/a","include_hidden":"true"})"), K::InvalidType},
      // i32
      {fs_json("CancelWrite", R"({"id":2147483648})"), K::InvalidValue},
      {fs_json("CancelWrite", R"({"id":-2147483649})"), K::InvalidValue},
      {fs_json("CancelWrite", R"({"id":7.0})"), K::InvalidType},
      {fs_json("CancelWrite", R"({"id":1e1})"), K::InvalidType},
      {fs_json("CancelWrite", R"({"id":-0})"), K::InvalidType},
      {fs_json("CancelWrite", R"({"id":"7"})"), K::InvalidType},
      {fs_json("CancelWrite", R"({"id":null})"), K::InvalidType},
      // u32 and u64
      {fs_json("WriteOffset", R"({"id":1,"file_num":2,"offset_blk":4294967296})"), K::InvalidValue},
      {fs_json("WriteOffset", R"({"id":1,"file_num":2,"offset_blk":-1})"), K::InvalidValue},
      {fs_json("CheckDigest", R"({"id":1,"file_num":2,"file_size":-1})"), K::InvalidValue},
      {fs_json("CheckDigest", R"({"id":1,"file_num":2,"file_size":18446744073709551616})"), K::InvalidType},
      // The file list: [name, size] entries.
      {fs_json("NewWrite", R"({"path":"/","files":[["a"]]})"), K::InvalidLength},
      {fs_json("NewWrite", R"({"path":"/","files":[["a",1,2]]})"), K::TrailingCharacters, K::InvalidLength},
      {fs_json("NewWrite", R"({"path":"/","files":[[1,"a"]]})"), K::InvalidType},
      {fs_json("NewWrite", R"({"path":"/","files":[{"name":"a","size":1}]})"), K::InvalidType},
      {fs_json("NewWrite", R"({"path":"/","files":{}})"), K::InvalidType},
      {fs_json("NewWrite", R"({"path":"/","files":[["a",-1]]})"), K::InvalidValue},
      // Byte blocks and the SendConfirm bytes.
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":[256]})"), K::InvalidValue},
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":[-1]})"), K::InvalidValue},
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":[1.5]})"), K::InvalidType},
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":null})"), K::InvalidType},
      {fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":{}})"), K::InvalidType},
      {fs_json("SendConfirm", R"("abc")"), K::InvalidType},
      {fs_json("SendConfirm", R"({})"), K::InvalidType},
      {fs_json("SendConfirm", R"(null)"), K::InvalidType},
      {fs_json("SendConfirm", R"([256])"), K::InvalidValue},
  };
  for (const auto& c : cases) test::expect_refused(c);
}

TEST(IpcReadersFs, RefusesEnvelopeFaultsForEveryVariant) {
  for (const std::string_view name : FS::VARIANT_NAMES) {
    SCOPED_TRACE(std::string(name));
    const bool record = name != "SendConfirm";
    std::vector<Refused> cases{
        {fs_json(name, "null"), K::InvalidType},
        {fs_json(name, "true"), K::InvalidType},
        {fs_json(name, "1"), K::InvalidType},
        {fs_json(name, R"("x")"), K::InvalidType},
        {std::string(R"({"t":"FS","c":{"t":")") + std::string(name) + R"("}})", K::MissingField},
        {std::string(R"({"t":"FS","c":[")") + std::string(name) + R"(",[],1]})",
         record ? K::InvalidType : K::TrailingCharacters, K::InvalidLength},
    };
    if (record) cases.push_back({fs_json(name, "{}"), K::MissingField});
    for (const auto& c : cases) test::expect_refused(c);
  }
  const std::vector<Refused> tags{
      {fs_json("readdir", R"({"dir":"/a","include_hidden":true})"), K::UnknownVariant},
      {fs_json("ReadDirs", R"({"dir":"/a","include_hidden":true})"), K::UnknownVariant},
      {fs_json("", R"({"dir":"/a","include_hidden":true})"), K::UnknownVariant},
      {R"({"t":"FS","c":{"t":7,"c":{"id":1}}})", K::Syntax, K::InvalidType},
      {R"({"t":"FS","c":[{"ReadDir":null},{"dir":"/a","include_hidden":true}]})", K::InvalidType},
      {R"({"t":"FS","c":["ReadDir",{"dir":"/a","include_hidden":true},]})", K::TrailingComma},
      {R"({"t":"FS","c":["ReadDir"]})", K::InvalidLength},
      {R"({"t":"FS","c":[]})", K::InvalidLength},
      {R"({"t":"FS","c":{"c":{"id":1}}})", K::MissingField},
      {R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":1},"t":"CancelWrite"}})", K::DuplicateField},
      {R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":1},"c":{"id":1}}})", K::DuplicateField},
      {R"({"t":"FS"})", K::MissingField},
  };
  for (const auto& c : tags) test::expect_refused(c);
}

TEST(IpcReadersFs, BufferedValuesAcceptTheIndexTagAndTheEmptyObjectTag) {
  // Only when the whole FS value was buffered (the message's "c" came first).
  const std::string block = R"({"id":1,"file_num":2,"data":[1],"compressed":false})";
  const Data write_block = data::FS{fs::WriteBlock{1, 2, ByteVec{1}, false}};
  test::expect_accepted({R"({"c":[7,)" + block + R"(],"t":"FS"})", write_block});
  test::expect_refused_as(R"({"t":"FS","c":[7,)" + block + "]}", K::InvalidType);
  test::expect_refused_as(R"({"c":[18,)" + block + R"(],"t":"FS"})", K::InvalidValue);
  test::expect_refused_as(R"({"c":[-1,)" + block + R"(],"t":"FS"})", K::InvalidType);

  const std::string dir = R"({"dir":"/a","include_hidden":true})";
  const Data read_dir = data::FS{fs::ReadDir{"/a", true}};
  test::expect_accepted({R"({"c":{"t":{"ReadDir":{}},"c":)" + dir + R"(},"t":"FS"})", read_dir});
  test::expect_refused_as(R"({"t":"FS","c":{"t":{"ReadDir":{}},"c":)" + dir + "}}", K::InvalidType);
  test::expect_accepted_both({R"({"t":"FS","c":{"t":{"ReadDir":null},"c":)" + dir + "}}", read_dir});
}

TEST(IpcReadersFs, TextAndBufferedPayloadsDifferOnlyWhereStringsAndSkippedValuesAreChecked) {
  // An unescaped line feed in a byte block is its own byte when read from the text.
  const std::string lf = fs_json("WriteBlock", "{\"id\":1,\"file_num\":2,\"data\":\"a\nb\",\"compressed\":true}");
  test::expect_accepted({lf, data::FS{fs::WriteBlock{1, 2, ByteVec{'a', '\n', 'b'}, true}}});
  test::expect_accepted({fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"\udc00","compressed":true})"),
                         data::FS{fs::WriteBlock{1, 2, ByteVec{0xED, 0xB0, 0x80}, true}}});
  // A leading surrogate escape followed by an escape that is no trailing surrogate still
  // refuses the block, unlike a trusted-device id's byte string.
  EXPECT_FALSE(test::decode(fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"\ud800\u0041","compressed":true})")));
  EXPECT_FALSE(test::decode(fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"\ud800\ud800","compressed":true})")));
  test::expect_accepted({fs_json("WriteBlock", R"({"id":1,"file_num":2,"data":"\ud800A","compressed":true})"),
                         data::FS{fs::WriteBlock{1, 2, ByteVec{0xED, 0xA0, 0x80, 'A'}, true}}});
  for (const std::string& buffered : {test::content_first(lf), inner_content_first(lf)}) {
    EXPECT_FALSE(test::decode(buffered).has_value()) << buffered;
  }

  // Skipped from the text, checked when buffered: a lone surrogate escape, a number
  // beyond a double, nesting beyond the budget.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& skipped : {std::string(R"("\ud800")"), std::string("1e400"), deep}) {
    const std::string json = fs_json("ReadDir", R"({"dir":"/a","x":)" + skipped + R"(,"include_hidden":true})");
    test::expect_accepted({json, data::FS{fs::ReadDir{"/a", true}}});
    for (const std::string& buffered : {test::content_first(json), inner_content_first(json)}) {
      EXPECT_FALSE(test::decode(buffered).has_value()) << buffered;
    }
  }
}

data::ReadJobInitResult job_result(ByteResult r) { return {1, 2, true, 3, std::move(r)}; }

TEST(IpcReadersFileResults, WriterOutputReadsBackInBothOrders) {
  data::FileBlockFromCM block{1, 2, ByteVec{9, 9}, true, 3};
  const std::vector<Data> messages{
      job_result(ByteResult::ok(ByteVec{0, 255})),
      job_result(ByteResult::ok(ByteVec{})),
      job_result(ByteResult::err("denied")),
      data::FileReadDone{-1, 0, 2147483647},
      data::FileReadError{1, 2, "gone \"x\"", 3},
      data::FileDigestFromCM{1, 2, U64_MAX, 0, true, 3},
      data::AllFilesResult{1, 3, "/a", ByteResult::ok(ByteVec{1})},
      data::AllFilesResult{1, 3, "", ByteResult::err("")},
      data::SwitchSidesUuid{{"0b5e6f3c-58b1-4c1e-9a0a-2d7d2a8f6b11", "key", true}},
      data::SwitchSidesUuid{{"u", "k", std::nullopt}},
  };
  for (const Data& m : messages) test::expect_accepted_both({data_to_json(m), m});
  // `data` never travels: the written record reads back with it empty.
  const std::string json = data_to_json(Data{block});
  block.data.clear();
  test::expect_accepted_both({json, block});
}

TEST(IpcReadersFileResults, AcceptsMembersInAnyOrderAndSkipsOthers) {
  const std::vector<Accepted> cases{
      {R"({"t":"FileReadDone","c":{"conn_id":3,"file_num":2,"id":1}})", data::FileReadDone{1, 2, 3}},
      {R"({"t":"FileReadDone","c":{"conn_id":3,"id":1,"file_num":2,"extra":{"a":[{"b":{}}]},"extra":1}})",
       data::FileReadDone{1, 2, 3}},
      {R"({"t":"FileBlockFromCM","c":{"data":[1,2],"id":1,"file_num":2,"compressed":false,"conn_id":3}})",
       data::FileBlockFromCM{1, 2, {}, false, 3}},
      {R"({"t":"ReadJobInitResult","c":{"result":{"Ok":[]},"conn_id":3,"x":0,"include_hidden":true,"file_num":2,"id":1}})",
       job_result(ByteResult::ok({}))},
      {R"({"t":"AllFilesResult","c":{"result":{"Err":""},"path":"/p","conn_id":-3,"id":-1}})",
       data::AllFilesResult{-1, -3, "/p", ByteResult::err("")}},
      {R"({"t":"FileDigestFromCM","c":{"id":-2147483648,"file_num":0,"last_modified":18446744073709551615,"file_size":0,"is_resume":false,"conn_id":0}})",
       data::FileDigestFromCM{-2147483648, 0, U64_MAX, 0, false, 0}},
      {R"({"t":"SwitchSidesUuid","c":["a","b",null]})", data::SwitchSidesUuid{{"a", "b", std::nullopt}}},
  };
  for (const auto& c : cases) test::expect_accepted_both(c);
}

TEST(IpcReadersFileResults, RefusesMalformedRecords) {
  const std::string job = R"("id":1,"file_num":2,"include_hidden":true,"conn_id":3)";
  const std::vector<Refused> cases{
      {R"({"t":"FileReadDone","c":[1,2,3]})", K::InvalidType},
      {R"({"t":"FileReadDone","c":null})", K::InvalidType},
      {R"({"t":"FileReadDone","c":{"id":1,"conn_id":3}})", K::MissingField},
      {R"({"t":"FileReadDone","c":{"id":1,"id":1,"file_num":2,"conn_id":3}})", K::DuplicateField},
      {R"({"t":"FileReadDone","c":{"id":2147483648,"file_num":2,"conn_id":3}})", K::InvalidValue},
      {R"({"t":"FileReadDone","c":{"id":1.5,"file_num":2,"conn_id":3}})", K::InvalidType},
      {R"({"t":"FileReadDone"})", K::MissingField},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":0,"file_size":-1}})", K::InvalidValue},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":0,"file_size":0,"is_resume":0}})",
       K::InvalidType},
      {R"({"t":"FileReadError","c":{"id":1,"file_num":2,"err":null,"conn_id":3}})", K::InvalidType},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"conn_id":3}})", K::MissingField},
      {R"({"t":"AllFilesResult","c":{}})", K::MissingField},
      {R"({"t":"AllFilesResult","c":{"id":1,"id":1}})", K::DuplicateField},
      {R"({"t":"ReadJobInitResult","c":[1,2,true,3,{"Ok":[]}]})", K::InvalidType},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + "}}", K::MissingField},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":{"Ok":[256]}}})", K::InvalidValue},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":{"Ok":[1],"Err":"x"}}})", K::Syntax,
       K::InvalidLength},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":{}}})", K::Syntax, K::InvalidLength},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":"Ok"}})", K::InvalidType},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":"Fine"}})", K::UnknownVariant},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":{"ok":[]}}})", K::UnknownVariant},
      {"{\"t\":\"ReadJobInitResult\",\"c\":{" + job + R"(,"result":{"Err":[1]}}})", K::InvalidType},
      {R"({"t":"SwitchSidesUuid","c":["a","b"]})", K::InvalidLength},
      {R"({"t":"SwitchSidesUuid","c":["a","b","c"]})", K::InvalidType},
      {R"({"t":"SwitchSidesUuid","c":["a","b",true,1]})", K::TrailingCharacters, K::InvalidLength},
      {R"({"t":"SwitchSidesUuid","c":["a","b",true,]})", K::TrailingComma},
      {R"({"t":"SwitchSidesUuid","c":{"0":"a","1":"b","2":null}})", K::InvalidType},
      {R"({"t":"SwitchSidesUuid","c":[1,"b",null]})", K::InvalidType},
  };
  for (const auto& c : cases) test::expect_refused(c);
}

TEST(IpcReadersFileResults, SkippedMembersSpendNoBudgetFromTheText) {
  // 127 containers open at once, the envelope included, are readable in both orders;
  // one more only when the member holding them is skipped from the text.
  const auto with_depth = [](std::size_t open) {
    const std::size_t inner = open - 2;  // the envelope and the record itself
    return R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Err":"x"},"deep":)" +
           std::string(inner, '[') + std::string(inner, ']') + "}}";
  };
  const Data expected = job_result(ByteResult::err("x"));
  test::expect_accepted_both({with_depth(127), expected});
  test::expect_accepted({with_depth(128), expected});
  test::expect_refused_as(test::content_first(with_depth(128)), K::NestingTooDeep);
}

TEST(IpcReadersLookups, FieldIndexesOfMemberNames) {
  struct Case {
    std::size_t (*lookup)(std::string_view);
    std::vector<std::string_view> names;  // in field order; any other name is skipped
  };
  const std::vector<Case> cases{
      {read_job_init_result_field_from_str, {"id", "file_num", "include_hidden", "conn_id", "result"}},
      {file_digest_from_cm_field_from_str,
       {"id", "file_num", "last_modified", "file_size", "is_resume", "conn_id"}},
      {all_files_result_field_from_str, {"id", "conn_id", "path", "result"}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(c.lookup(c.names[i]), i) << c.names[i];
    for (const std::string_view other : {std::string_view(""), std::string_view("ID"), std::string_view("id "),
                                         std::string_view("data"), std::string_view("id\0", 3)}) {
      EXPECT_EQ(c.lookup(other), c.names.size()) << other;
    }
  }
}

TEST(IpcReadersLookups, CustomEventVariantFromBytes) {
  const auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(custom_event_variant_from_bytes(bytes("Cursor")).value_or(99), 0u);
  EXPECT_EQ(custom_event_variant_from_bytes(bytes("Clear")).value_or(99), 1u);
  EXPECT_EQ(custom_event_variant_from_bytes(bytes("Exit")).value_or(99), 2u);
  for (const std::string_view other : {"exit", "Exit ", "", "Curso"}) {
    const auto got = custom_event_variant_from_bytes(bytes(other));
    ASSERT_FALSE(got.has_value()) << other;
    EXPECT_EQ(got.error().kind, K::UnknownVariant);
  }
  // The failure names invalid bytes as U+FFFD.
  const std::array<std::uint8_t, 4> bad{'E', 0xFF, 'x', 0xC3};
  const auto got = custom_event_variant_from_bytes(bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), unknown_variant("E\xEF\xBF\xBDx\xEF\xBF\xBD", CustomEvent::VARIANT_NAMES).error());
}

}  // namespace
}  // namespace libvantrel::ipc
