// A small streaming JSON writer for the command's --json outputs: it places
// the commas and escapes strings, so a document is valid whatever path
// through the command wrote it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::cli {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }

  // A member name; the next value written is its value.
  JsonWriter& key(std::string_view name) {
    separate();
    indent();
    string(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
  }

  JsonWriter& value(std::string_view text) { return scalar([&] { string(text); }); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(bool b) { return scalar([&] { out_ += b ? "true" : "false"; }); }
  JsonWriter& value(int64_t n) { return scalar([&] { out_ += std::to_string(n); }); }
  JsonWriter& value(int32_t n) { return value(static_cast<int64_t>(n)); }
  JsonWriter& value(uint32_t n) { return value(static_cast<int64_t>(n)); }
  JsonWriter& value(double d) {
    return scalar([&] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.10g", d);
      out_ += buf;
    });
  }

  template <typename T>
  JsonWriter& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

 private:
  template <typename F>
  JsonWriter& scalar(F write) {
    if (!afterKey_) {
      separate();
      indent();
    }
    afterKey_ = false;
    write();
    return *this;
  }
  JsonWriter& open(char c) {
    if (!afterKey_) {
      separate();
      indent();
    }
    afterKey_ = false;
    out_ += c;
    first_.push_back(true);
    return *this;
  }
  JsonWriter& close(char c) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
      out_ += '\n';
      indent();
    }
    out_ += c;
    if (first_.empty()) out_ += '\n';
    return *this;
  }
  void separate() {
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    out_ += '\n';
  }
  void indent() { out_.append(2 * first_.size(), ' '); }
  // Valid UTF-8 as it stands; other text (older files' Latin-1) byte by
  // byte as Latin-1, so the document is always valid UTF-8.
  static bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
      if (n == 0 || n > text.size() - i) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
      i += n;
    }
    return true;
  }
  void string(std::string_view text) {
    const bool utf8 = validUtf8(text);
    out_ += '"';
    for (unsigned char c : text) {
      if (c >= 0x80 && !utf8) {
        out_ += static_cast<char>(0xC0 | (c >> 6));
        out_ += static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out_ += buf;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace velumar::cli
