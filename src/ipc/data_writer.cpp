#include "ipc/data_writer.h"

#include "ipc/record_fields.h"
#include "zeb_common/config/record_fields.h"

#include <charconv>
#include <concepts>

#include "base/utf8.h"

namespace libvantrel::ipc {

namespace {

using zeb_common::config::Config;
using zeb_common::config::Config2;

template <class T>
concept HasPayload = requires(const T& t) { t.payload; };

// Appends one value at a time; the overloads cover every payload type of the model.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void value(bool b) { out_.append(b ? "true" : "false"); }

  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char32_t>)
  void value(I i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    // With a length: the pointer-pair form copies the whole string at each call with the
    // fuzz build's compiler and library, which makes long texts quadratic.
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }

  void value(float f) { write_json_f32(out_, f); }
  void value(std::string_view s) { write_json_string(out_, s); }
  void value(const std::string& s) { write_json_string(out_, s); }

  template <class T>
  void value(const std::optional<T>& o) {
    if (o) {
      value(*o);
    } else {
      out_.append("null");
    }
  }

  // Sequences, bytes included: an array of the elements.
  template <class T>
  void value(const std::vector<T>& v) {
    out_.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out_.push_back(',');
      value(v[i]);
    }
    out_.push_back(']');
  }

  template <class A, class B>
  void value(const std::pair<A, B>& p) {
    out_.push_back('[');
    value(p.first);
    out_.push_back(',');
    value(p.second);
    out_.push_back(']');
  }

  template <class... Ts>
  void value(const std::tuple<Ts...>& t) {
    out_.push_back('[');
    std::apply(
        [this](const auto&... elems) {
          bool first = true;
          ((first ? void(first = false) : out_.push_back(','), value(elems)), ...);
        },
        t);
    out_.push_back(']');
  }

  template <class V>
  void value(const std::map<std::string, V>& m) {
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out_.push_back(',');
      first = false;
      value(k);
      out_.push_back(':');
      value(v);
    }
    out_.push_back('}');
  }

  // Adjacently tagged: `Data` and every nested enum with payloads.
  template <class... Ts>
  void value(const TaggedUnion<Ts...>& u) {
    std::visit(
        [this](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          out_.append("{\"t\":");
          value(Alt::NAME);
          if constexpr (!std::is_empty_v<Alt>) {
            out_.append(",\"c\":");
            content(alt);
          }
          out_.push_back('}');
        },
        u.value);
  }

  void value(PrivacyModeState s) {
    out_.append("{\"t\":");
    value(PRIVACY_MODE_STATE_NAMES[static_cast<std::size_t>(s)]);
    out_.push_back('}');
  }

  void value(MouseButton b) { value(MOUSE_BUTTON_NAMES[static_cast<std::size_t>(b)]); }

  void value(const Key& k) {
    if (k.name == KeyName::Layout) {
      out_.append("{\"Layout\":");
      write_char(k.layout);
      out_.push_back('}');
    } else if (k.name == KeyName::Raw) {
      out_.append("{\"Raw\":");
      value(k.raw);
      out_.push_back('}');
    } else {
      value(k.variant_name());
    }
  }

  void value(const ByteResult& r) {
    if (const ByteVec* ok = r.ok_bytes()) {
      out_.append("{\"Ok\":");
      value(*ok);
    } else {
      out_.append("{\"Err\":");
      value(*r.err_text());
    }
    out_.push_back('}');
  }

  void value(const Cursor& c) {
    Object o(*this);
    o.field("t", Cursor::NAME);
    o.field("x", c.x);
    o.field("y", c.y);
    o.field("argb", c.argb);
    o.field("btns", c.btns);
    o.field("text", c.text);
  }

  // The key pair as a pair of byte arrays, the secret key first.
  void value(const zeb_common::config::KeyPair& k) {
    value(std::pair<const ByteVec&, const ByteVec&>(k.secret_key, k.public_key));
  }

  // The settings records (Config, Config2, Socks5Server): their fields in declaration
  // order from the shared field tables; a memory-only field only when not empty.
  template <zeb_common::config::SettingsRecord Rec>
  void value(const Rec& rec) {
    Object o(*this);
    zeb_common::config::for_each_field<Rec>([&](const auto& f) {
      const auto& v = rec.*f.member;
      if constexpr (requires { v.empty(); }) {
        if (f.form == zeb_common::config::FieldForm::MemoryOnly && v.empty()) return;
      }
      o.field(f.name, v);
    });
  }

  // The "c" of a variant that wraps one payload value.
  template <HasPayload T>
  void content(const T& v) {
    value(v.payload);
  }

  // The "c" of the record variants: their fields in declaration order, from the same
  // field tables the readers match members against.
  template <RecordWithFields Rec>
  void content(const Rec& v) {
    Object o(*this);
    std::apply([&](const auto&... f) { (o.field(f.name, v.*(f.member)), ...); }, RecordFields<Rec>::fields);
  }

 private:
  // Writes "{", then "key":value members separated by commas, and "}" when it ends.
  class Object {
   public:
    explicit Object(Writer& w) : w_(w) { w_.out_.push_back('{'); }
    ~Object() { w_.out_.push_back('}'); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    template <class T>
    Object& field(std::string_view key, const T& v) {
      if (!first_) w_.out_.push_back(',');
      first_ = false;
      w_.value(key);
      w_.out_.push_back(':');
      w_.value(v);
      return *this;
    }

   private:
    Writer& w_;
    bool first_ = true;
  };

  // One character as a JSON string; a value that is no Unicode scalar value (which
  // would make the text invalid UTF-8) is written as U+FFFD.
  void write_char(char32_t c) {
    std::string text;
    zeb_common::utf8::append_scalar(text, c);
    write_json_string(out_, text);
  }

  std::string& out_;
};

}  // namespace

void write_data_json(const Data& d, std::string& out) { Writer(out).value(d); }

std::string data_to_json(const Data& d) {
  std::string out;
  write_data_json(d, out);
  return out;
}

void write_json(std::string& out, const Data& v) { Writer(out).value(v); }
void write_json(std::string& out, const FS& v) { Writer(out).value(v); }
void write_json(std::string& out, const DataKeyboard& v) { Writer(out).value(v); }
void write_json(std::string& out, const DataKeyboardResponse& v) { Writer(out).value(v); }
void write_json(std::string& out, const DataMouse& v) { Writer(out).value(v); }
void write_json(std::string& out, const DataControl& v) { Writer(out).value(v); }
void write_json(std::string& out, const DataPortableService& v) { Writer(out).value(v); }
void write_json(std::string& out, const CustomEvent& v) { Writer(out).value(v); }
void write_json(std::string& out, const Cursor& v) { Writer(out).value(v); }
void write_json(std::string& out, const Key& v) { Writer(out).value(v); }
void write_json(std::string& out, MouseButton v) { Writer(out).value(v); }
void write_json(std::string& out, PrivacyModeState v) { Writer(out).value(v); }
void write_json(std::string& out, const ByteResult& v) { Writer(out).value(v); }
void write_json(std::string& out, const Socks5Server& v) { Writer(out).value(v); }
void write_json(std::string& out, const Config& v) { Writer(out).value(v); }
void write_json(std::string& out, const Config2& v) { Writer(out).value(v); }

std::ostream& operator<<(std::ostream& os, const Data& d) { return os << data_to_json(d); }

}  // namespace libvantrel::ipc
