#pragma once
// DOS names (commands, programs, files, drive letters) ignore case and are compared
// and kept in upper case. Only the ASCII letters change: the code page's upper half
// (437's accented letters) is left as it is, whatever the host's locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace demopack::dos {

constexpr char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string Upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = Upper(c);
  return out;
}

// The same DOS name, case aside.
constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace demopack::dos
