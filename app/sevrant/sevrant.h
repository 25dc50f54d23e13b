// Sevrant: finds the content-delivery client library "Trilmo.dll" next to
// the program (or in its "Core" folder), loads it by absolute path and runs
// its server entry "RunServer" until that returns.
//
// Exit codes: 1 after RunServer returned, 0 when the library was not found,
// did not load or lacks RunServer. A candidate path that would not fit the
// 2048-character buffer is not tried rather than cut. One thread.
#ifndef ZANVIL_APP_SEVRANT_SEVRANT_H_
#define ZANVIL_APP_SEVRANT_SEVRANT_H_

#include <cstddef>

namespace sevrant {

constexpr std::size_t kPathChars = 2048;
constexpr const char kLibraryName[] = "Trilmo.dll";

// Finds the folder holding file_name, starting from start_folder (null: the
// running program's folder), and writes it with file_name appended unless
// folder_only. False, with nothing written, when no candidate holds the file
// or the result and its terminator do not fit capacity.
bool FindClientLibrary(char* buffer, std::size_t capacity, bool folder_only, const char* start_folder,
                       const char* file_name);

int SevrantWinMain();

}  // namespace sevrant

#endif  // ZANVIL_APP_SEVRANT_SEVRANT_H_
