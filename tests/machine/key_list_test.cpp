#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "machine/keyboard_layout.h"

namespace demopack::keyboard {
namespace {

// What is wrong with a list, in the machine's words: no option of a front end in them.
TEST(KeyList, RefusalsSayWhatIsWrongWithoutNamingAnOption) {
  struct Case {
    std::string list;
    std::string message;
  };
  std::string many = "a";
  for (std::size_t i = 1; i <= kMaxKeyList; ++i) many += ",a";
  const Case cases[] = {
      {"F11", "single characters or " + KeyNamesText() + ", not \"F11\""},
      {"Enter,,a", "single characters or " + KeyNamesText() + ", not \"\""},
      {"ab", "single characters or " + KeyNamesText() + ", not \"ab\""},
      {many, "at most 256 keys"},
  };
  for (const auto& c : cases) {
    try {
      ParseKeyList(c.list);
      ADD_FAILURE() << c.list << " was taken";
    } catch (const std::invalid_argument& refused) {
      EXPECT_EQ(refused.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace demopack::keyboard
