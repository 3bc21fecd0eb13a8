// Our own TOML writer for the settings records (the reading side is toml++, which sorts
// keys and formats values its own way, so it cannot write records in declaration order).
//
// A record is built as a TomlTable: entries in declaration order. write_toml() writes the
// plain values of a table first, in their order, then each nested table as a [section]
// (nested sections as [a.b]), in their order. Strings are written as single-quoted literals
// when they can be, else as basic strings with escapes; a string that holds a line feed
// spans lines: ''' and a line break, the text as it is, then ''' -- or, where a literal
// cannot hold it (three single quotes in a row, a control character other than tab and
// line feed), the same with """ and escapes for backslash, those control characters and
// a quotation mark that would make three in a row or stand before the closing delimiter.
// Keys that are not bare (A-Z a-z 0-9 _ -) are quoted. Arrays of two or more elements are
// written one element per line with four spaces of indentation per level and a comma after
// each element; shorter arrays on one line. Arrays hold plain values and arrays only (no tables).
//
// TOML text must be UTF-8: a key or string that is not, or a table inside an array, makes
// the writing fail rather than produce a file no reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeb_common::config {

struct TomlValue;
struct TomlEntry;
using TomlArray = std::vector<TomlValue>;
using TomlTable = std::vector<TomlEntry>;

struct TomlValue {
  enum class Kind : std::uint8_t { String, Integer, Boolean, Array, Table };

  static TomlValue string(std::string text);
  static TomlValue integer(std::int64_t number);
  static TomlValue boolean(bool flag);
  static TomlValue array(TomlArray items);
  static TomlValue table(TomlTable entries);
  // An array of integers 0 to 255, one per byte.
  static TomlValue bytes(const std::vector<std::uint8_t>& data);

  Kind kind = Kind::String;
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  TomlArray items;
  TomlTable entries;
};

struct TomlEntry {
  std::string key;
  TomlValue value;
};

// The TOML document of a top-level table.
Result<std::string> write_toml(const TomlTable& document);

}  // namespace zeb_common::config
