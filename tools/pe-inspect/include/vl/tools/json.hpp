// The probe's minimal JSON writer: one object of members written in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl::tools {

// The text as a JSON string literal. Bytes from 0x7F up pass unchanged, so UTF-8 stays as is.
std::string json_string(std::string_view text);

class JsonObject {
 public:
  // Appends the member `key`: `value`, where `value` is already JSON text.
  JsonObject& raw(std::string_view key, std::string_view value);
  // "{" + the members joined by "," + "}", without whitespace.
  std::string build() const;

 private:
  std::vector<std::string> members_;
};

}  // namespace vl::tools
