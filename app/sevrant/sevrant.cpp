#include "app/sevrant/sevrant.h"

#include <cstring>
#include <string>

#include "app/trilmo_fake/trilmo_api.h"
#include "platform/process/process.h"

namespace sevrant {
namespace {

// Folder of a path including its trailing separator; empty when it has none.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Fits(const std::string& candidate) { return candidate.size() < kPathChars; }

}  // namespace

bool FindClientLibrary(char* buffer, std::size_t capacity, bool folder_only, const char* start_folder,
                       const char* file_name) {
  if (buffer == nullptr || capacity == 0 || file_name == nullptr) return false;
  std::string folder;
  if (start_folder != nullptr) {
    folder = start_folder;
    if (folder.empty() || folder.back() != '/') folder += '/';
  } else {
    folder = FolderOf(platform::process::ExecutablePath());
    if (folder.empty()) return false;
  }
  std::string found;
  std::string first = folder + file_name;
  std::string second = folder + "Core/" + file_name;
  if (Fits(first) && platform::process::FileExists(first)) {
    found = first;
  } else if (Fits(second) && platform::process::FileExists(second)) {
    found = second;
  } else {
    // Where this code is part of a library, its own folder is the last place.
    std::string module_folder =
        FolderOf(platform::process::ModulePathOf(reinterpret_cast<const void*>(&FindClientLibrary)));
    std::string third = module_folder + file_name;
    if (module_folder.empty() || !Fits(third) || !platform::process::FileExists(third)) return false;
    found = third;
  }
  // Folder names have no short form here: the folder is used as it is.
  std::string result = folder_only ? FolderOf(found) : found;
  if (result.size() + 1 > capacity) return false;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return true;
}

int SevrantWinMain() {
  char path[kPathChars] = {};
  FindClientLibrary(path, kPathChars, false, nullptr, kLibraryName);
  std::string error;
  // An empty path is refused by the loader instead of falling back on the
  // system's search order, which would let another file stand in.
  // The exit code stays 0 (callers rely on it); the reason is said.
  if (path[0] == '\0') {
    platform::process::ShowMessageBox(
        "Unable to find Trilmo.DLL beside this program or in its Core folder.", "Trilmo Server");
    return 0;
  }
  void* library = platform::process::LoadLibraryAt(path, &error);
  if (library == nullptr) {
    platform::process::ShowMessageBox("Unable to load " + std::string(path) + ": " + error, "Trilmo Server");
    return 0;
  }
  auto run_server =
      reinterpret_cast<trilmo::RunServerFn>(platform::process::FindExport(library, "RunServer"));
  if (run_server == nullptr) {
    platform::process::ShowMessageBox("Unable to bind Trilmo.DLL server function.", "Trilmo Server");
    return 0;
  }
  run_server();
  return 1;
}

}  // namespace sevrant
