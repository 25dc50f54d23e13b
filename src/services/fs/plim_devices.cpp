/*
 * Serves files through stdio as numbered handles, with one device per drive letter. MachinePath
 * turns a caller's path into a machine path, or into an empty string when the drive has no root,
 * and an empty string makes Open, Delete and FreeSpace fail early. Open stores the FILE pointer in
 * a table and returns its index; Read, Write, Seek, Size and Close look it up again through File,
 * which answers null for a bad or closed handle. The table has no lock, so calls on one device
 * must not overlap.
 */
#include <cstdio>
#include <filesystem>

#include "services/fs/plim_devices_internal.h"
#include "services/fs/win32_device_internal.h"

namespace Plim {

namespace fs = std::filesystem;

struct DriveFileDevice::Impl {
  std::unique_ptr<qn::core::filesystem::Win32Device> paths;  // path rules of the drive
  std::vector<std::FILE*> files;                             // handle = index
  // Puts the drive name before a rooted path, so on C: the path /tmp/f becomes C:/tmp/f; a path
  // with two leading backslashes goes to the path rules unchanged.
  std::string MachinePath(const std::string& name, const char* path) const {
    if (!paths) return std::string();
    std::string full = path;
    // A rooted path that is not a network path is taken on this drive.
    const bool rooted = !full.empty() && (full[0] == '/' || full[0] == '\\');
    const bool network = full.size() >= 2 && full[0] == '\\' && full[1] == '\\';
    if (rooted && !network) full = name + full;
    return paths->MachinePath(full.c_str());
  }
  std::FILE* File(int64_t handle) const {
    return handle >= 0 && static_cast<size_t>(handle) < files.size() ? files[static_cast<size_t>(handle)]
                                                                     : nullptr;
  }
};

DriveFileDevice::DriveFileDevice(const char* name, std::string root) : FileDevice(name), impl_(new Impl()) {
  if (!root.empty())
    impl_->paths = std::make_unique<qn::core::filesystem::Win32Device>(name, std::move(root));
}

DriveFileDevice::~DriveFileDevice() {
  for (std::FILE* file : impl_->files) {
    if (file != nullptr) std::fclose(file);
  }
}

// With neither create flag a missing file fails with -1. kFileReadOnly matters only for a file
// opened as it stands: whenever A or B selects w+b, the handle is writable.
int64_t DriveFileDevice::Open(const char* path, uint32_t flags, uint32_t*) {
  const std::string machine = impl_->MachinePath(Name(), path);
  if (machine.empty()) return -1;
  std::error_code error;
  // The error_code overload does not throw, so a folder or a failed lookup simply counts as
  // missing.
  const bool exists = fs::is_regular_file(machine, error);
  const bool readOnly = (flags & kFileReadOnly) != 0;
  const bool a = (flags & kFileCreateA) != 0;
  const bool b = (flags & kFileCreateB) != 0;
  const char* mode = readOnly ? "rb" : "r+b";
  if (a && b) {
    mode = "w+b";  // create always
  } else if (a) {
    if (!exists) mode = "w+b";  // open, or create when missing
  } else if (b) {
    if (!exists) return -1;  // truncate an existing file
    mode = "w+b";
  } else if (!exists) {
    return -1;
  }
  std::FILE* file = std::fopen(machine.c_str(), mode);
  if (file == nullptr) return -1;
  if ((flags & kFileUnbuffered) != 0) std::setvbuf(file, nullptr, _IONBF, 0);
  // Reuses the lowest closed slot: with handles 0, 1 and 2 open, closing 1 makes the next Open
  // return 1.
  for (size_t i = 0; i < impl_->files.size(); ++i) {
    if (impl_->files[i] == nullptr) {
      impl_->files[i] = file;
      return static_cast<int64_t>(i);
    }
  }
  impl_->files.push_back(file);
  return static_cast<int64_t>(impl_->files.size() - 1);
}

void DriveFileDevice::Close(int64_t handle) {
  if (std::FILE* file = impl_->File(handle)) {
    std::fclose(file);
    // The slot is emptied, not erased, because erasing would shift the later files and change
    // handles still in use.
    impl_->files[static_cast<size_t>(handle)] = nullptr;
  }
}

int64_t DriveFileDevice::Read(int64_t handle, void* buffer, int64_t count) {
  std::FILE* file = impl_->File(handle);
  if (file == nullptr || count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file));
}

int64_t DriveFileDevice::Write(int64_t handle, const void* buffer, int64_t count) {
  std::FILE* file = impl_->File(handle);
  if (file == nullptr || count <= 0) return 0;
  const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), file);
  // C requires a flush or a seek between writing and reading one stream, so this also lets Read
  // follow Write directly.
  std::fflush(file);
  return static_cast<int64_t>(written);
}

int64_t DriveFileDevice::Seek(int64_t handle, int64_t offset, int origin) {
  std::FILE* file = impl_->File(handle);
  if (file == nullptr ||
      std::fseek(file, static_cast<long>(offset), origin == 1 ? SEEK_CUR : SEEK_SET) != 0) {
    return -1;
  }
  return std::ftell(file);
}

int64_t DriveFileDevice::Size(int64_t handle) {
  std::FILE* file = impl_->File(handle);
  if (file == nullptr) return 0;
  // The position is saved and put back, so asking for the size does not disturb the next Read or
  // Write.
  const long here = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return size;
}

bool DriveFileDevice::Delete(const char* path) {
  const std::string machine = impl_->MachinePath(Name(), path);
  std::error_code error;
  // remove would also delete an empty folder, so the regular-file check has to come first.
  return !machine.empty() && fs::is_regular_file(machine, error) && fs::remove(machine, error);
}

uint64_t DriveFileDevice::FreeSpace(const char* path) {
  const std::string machine = impl_->MachinePath(Name(), path);
  if (machine.empty()) return 0;
  std::error_code error;
  const fs::space_info space = fs::space(machine, error);
  return error ? 0 : space.available;
}

FileDevice* GetNullFileDevice() {
  static NullFileDevice device;
  return &device;
}

FileDevice* GetDriveFileDevice(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return nullptr;
  static std::vector<std::unique_ptr<DriveFileDevice>> drives = [] {
    std::vector<std::unique_ptr<DriveFileDevice>> table;
    static const char* const kNames[26] = {
        "A:", "B:", "C:", "D:", "E:", "F:", "G:", "H:", "I:", "J:", "K:", "L:", "M:",
        "N:", "O:", "P:", "Q:", "R:", "S:", "T:", "U:", "V:", "W:", "X:", "Y:", "Z:"};
    for (const char* name : kNames) {
      table.push_back(std::make_unique<DriveFileDevice>(name, name[0] == 'C' ? "/" : ""));
    }
    return table;
  }();
  // After the checks above the index is 0 to 25: 'c' becomes 'C' and gives 2, the slot of C:.
  return drives[static_cast<size_t>(letter - 'A')].get();
}

}  // namespace Plim
