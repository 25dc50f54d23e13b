/*
 * Pins the hash values and base names that resource keys are built from, including null, empty and
 * overlong names.
 */
#include "shadercore/resources/resource_link.h"

#include <gtest/gtest.h>

#include "framework/text/name_hash.h"

#include <string>

namespace {

TEST(ResourceLinkTest, NameHashIsCaseFoldedFnv1) {
  EXPECT_EQ(::StringHashUntil("", 0), 0x811c9dc5u);
  EXPECT_EQ(::StringHashUntil("a", 0), 0x050c5d7eu);
  EXPECT_EQ(::StringHashUntil("foobar", 0), 0x31f0b262u);
  EXPECT_EQ(::StringHashUntil("FooBar", 0), 0x31f0b262u);
  // The second argument is a stop character, so hashing ends before ".psh" and matches plain
  // "foobar"; 0 reads the whole string.
  EXPECT_EQ(::StringHashUntil("foobar.psh", '.'), 0x31f0b262u);
  EXPECT_EQ(::StringHashUntil(nullptr, 0), 0u);
}

TEST(ResourceLinkTest, BaseNameDropsDirectoryAndExtensionAndIsCut) {
  char buffer[ShaderCore::kMaxBaseName + 1];
  const std::pair<const char*, std::string> cases[] = {
      {"VLIT", "VLIT"},
      {"shaders/ps/VLIT.psh", "VLIT"},
      {"C:\\data\\Water.2.psh", "Water.2"},
      {"dir.d/noext", "noext"},
      {"", ""},
      {nullptr, ""},
  };
  // The expected side is a std::string, so the comparison is by content and not by pointer.
  for (const auto& [name, base] : cases) EXPECT_EQ(ShaderCore::GetBaseName(name, buffer), base);
  const std::string longName(80, 'x');
  EXPECT_EQ(std::string(ShaderCore::GetBaseName(longName.c_str(), buffer)), std::string(57, 'x'));
}

}  // namespace
