/*
 * Checks the settings functions against real files in a temporary directory made afresh for each
 * test, so no test sees another's stored values. The tests cover the first start, the round trip
 * of written values, the copy from machine to user, and the exception texts.
 */
#include "framework/settings/registry_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/win/registry.h"

namespace {

using platform::win::SettingsFilePath;
using platform::win::SettingsHive;
using platform::win::SettingsKey;

class RegistrySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/zanvil-settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Both stores are redirected before any settings call, keeping the tests away from the real
    // user's settings.
    setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ + "/machine").c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Makes the directory first, since ofstream does not create one. A second call replaces the
  // earlier text.
  void PutMachineFile(const std::string& text) {
    std::string cmd = "mkdir -p '" + dir_ + "/machine/zanvil'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(SettingsFilePath(SettingsHive::kMachine)) << text;
  }
  // Reads the user's store directly, bypassing the fallback under test. All bits set means that
  // the key or value is missing, so a stored -1 could not be told apart.
  static std::uint32_t UserValue(const std::string& path, const std::string& name) {
    std::uint32_t v = 0xFFFFFFFF;
    if (auto key = SettingsKey::Open(SettingsHive::kUser, path)) key->ReadDword(name, &v);
    return v;
  }
  std::string dir_;
};

TEST_F(RegistrySettingsTest, FirstStartCreatesTheKeyAndAnswersTwo) {
  EXPECT_EQ(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"), 2);
  EXPECT_TRUE(SettingsKey::Open(SettingsHive::kUser, "Software\\Quelmarck\\Zanvil\\GameSettings"));
  // The key exists now, the value still does not.
  EXPECT_EQ(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"), 2);
}

TEST_F(RegistrySettingsTest, WrittenValuesReadBackIncludingNegativeOnes) {
  // The option is a global and keeps this value after the test.
  SetResolutionOption(-3);
  SaveGameSettings();
  EXPECT_EQ(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"), -3);
  WriteRegistrySetting("", "Zanvil", "Top", 9);  // an empty section ends the path at the product
  EXPECT_EQ(UserValue("Software\\Quelmarck\\Zanvil", "Top"), 9u);
  EXPECT_EQ(ReadRegistrySetting("Top", "", "Zanvil"), 9);
}

TEST_F(RegistrySettingsTest, MachineValueIsReturnedAndCopiedToTheUser) {
  PutMachineFile("[Software\\Quelmarck\\Zanvil\\GameSettings]\nOptionResolution=dword:00000005\n");
  EXPECT_EQ(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"), 5);
  // Proves the copy, because UserValue does not look at the machine's store.
  EXPECT_EQ(UserValue("Software\\Quelmarck\\Zanvil\\GameSettings", "OptionResolution"), 5u);
  // A key that the machine has without the value copies the default.
  PutMachineFile("[Software\\Quelmarck\\Zanvil\\Other]\n");
  // The user has no "Other" key yet, so this read does reach the machine's store.
  EXPECT_EQ(ReadRegistrySetting("Missing", "Other", "Zanvil"), 2);
  EXPECT_EQ(UserValue("Software\\Quelmarck\\Zanvil\\Other", "Missing"), 2u);
}

TEST_F(RegistrySettingsTest, EmptyEntryThrowsWithSectionAndEntryQuoted) {
  try {
    ReadRegistrySetting("", "GameSettings", "Zanvil");
    // Reached only if the call returns without throwing.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Bad registry location - section 'GameSettings'; entry ''");
  }
  try {
    WriteRegistrySetting("GameSettings", "Zanvil", "", 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Bad data to write to registry - section 'GameSettings'; entry ''");
  }
}

}  // namespace
