/*
 * Reads and writes single 32-bit settings, looking in the user's store first. It is the presence
 * of the user's key, not of the value in it, that decides whether the machine's store is
 * consulted. The resolution option is held in memory until SaveGameSettings writes it.
 */
#include "framework/settings/registry_settings.h"

#include <stdexcept>

#include "platform/win/registry.h"

namespace {

using platform::win::SettingsHive;
using platform::win::SettingsKey;

constexpr std::int32_t kDefaultSetting = 2;

std::int32_t g_resolution_option = 0;

// An empty section adds no trailing backslash, so its values sit directly in the product's key.
std::string KeyPath(const std::string& section, const std::string& product) {
  std::string path = "Software\\Quelmarck\\" + product;
  if (!section.empty()) path += "\\" + section;
  return path;
}

}  // namespace

std::int32_t ReadRegistrySetting(const std::string& entry, const std::string& section,
                                 const std::string& product) {
  if (entry.empty()) {
    throw std::invalid_argument("Bad registry location - section '" + section + "'; entry '" + entry + "'");
  }
  std::string path = KeyPath(section, product);
  // Stays as the answer when no value is found.
  std::uint32_t value = static_cast<std::uint32_t>(kDefaultSetting);
  if (auto user = SettingsKey::Open(SettingsHive::kUser, path)) {
    user->ReadDword(entry, &value);
  } else if (auto machine = SettingsKey::Open(SettingsHive::kMachine, path)) {
    machine->ReadDword(entry, &value);
    // This creates the user's key, so later reads of any entry in the section stop at the user's
    // store.
    WriteRegistrySetting(section, product, entry, static_cast<std::int32_t>(value));
  } else {
    // Creates the key without a value; the next read opens it and still answers the default.
    SettingsKey::Create(SettingsHive::kUser, path);
  }
  return static_cast<std::int32_t>(value);
}

void WriteRegistrySetting(const std::string& section, const std::string& product, const std::string& entry,
                          std::int32_t value) {
  if (entry.empty()) {
    throw std::invalid_argument("Bad data to write to registry - section '" + section + "'; entry '" + entry +
                                "'");
  }
  if (auto key = SettingsKey::Create(SettingsHive::kUser, KeyPath(section, product))) {
    // The cast keeps the bit pattern, so -3 is stored as 4294967293 and reads back as -3.
    key->WriteDword(entry, static_cast<std::uint32_t>(value));
  }
}

std::int32_t ResolutionOption() { return g_resolution_option; }
void SetResolutionOption(std::int32_t value) { g_resolution_option = value; }

void SaveGameSettings() {
  WriteRegistrySetting("GameSettings", "Zanvil", "OptionResolution", g_resolution_option);
}
