#include "explore/json_text.h"

namespace explore {

void PutJsonString(std::string& into, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  into += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      into += '\\';
      into += c;
    } else if (u < 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '&') {
      into += "\\u00";
      into += kHex[u >> 4];
      into += kHex[u & 15];
    } else {
      into += c;
    }
  }
  into += '"';
}

}  // namespace explore
