// Text as a JSON string that can sit inside a page's script element: the
// quote and backslash escaped, and '<', '>', '&' and every byte outside
// printable ASCII as \u00XX (a byte past ASCII as the code point of its
// value), so that any bytes give valid text and none ends the element.
#ifndef EXPLORE_JSON_TEXT_H_
#define EXPLORE_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace explore {

void PutJsonString(std::string& into, std::string_view text);

}  // namespace explore

#endif  // EXPLORE_JSON_TEXT_H_
