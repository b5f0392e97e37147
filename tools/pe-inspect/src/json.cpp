/*
 * Builds JSON text by appending: a string is escaped byte by byte, and members are stored already
 * rendered as key and value, so build only has to join them.
 */
#include "vl/tools/json.hpp"

#include <fmt/format.h>

namespace vl::tools {

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Without the cast, where char is signed, the bytes of a UTF-8 sequence would be negative,
        // pass this test and be escaped.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view value) {
  members_.push_back(json_string(key) + ":" + std::string(value));
  return *this;
}

std::string JsonObject::build() const { return "{" + fmt::format("{}", fmt::join(members_, ",")) + "}"; }

}  // namespace vl::tools
