// The game's persistent settings outside the save data: 32-bit values in the
// user's settings store under "Software\Quelmarck\<product>[\<section>]",
// falling back to the machine's store, which is then copied to the user's.
//
// Store failures are silent: a read answers 2, a write does nothing. An empty
// entry name throws std::invalid_argument naming the section and entry; that
// is the only exception the game throws. Main thread only.
#ifndef ZANVIL_FRAMEWORK_SETTINGS_REGISTRY_SETTINGS_H_
#define ZANVIL_FRAMEWORK_SETTINGS_REGISTRY_SETTINGS_H_

#include <cstdint>
#include <string>

std::int32_t ReadRegistrySetting(const std::string& entry, const std::string& section,
                                 const std::string& product);
void WriteRegistrySetting(const std::string& section, const std::string& product, const std::string& entry,
                          std::int32_t value);

// The resolution option, read at start-up and written back at the end.
std::int32_t ResolutionOption();
void SetResolutionOption(std::int32_t value);
// Writes the kept resolution option as "OptionResolution" of "GameSettings".
void SaveGameSettings();

#endif  // ZANVIL_FRAMEWORK_SETTINGS_REGISTRY_SETTINGS_H_
