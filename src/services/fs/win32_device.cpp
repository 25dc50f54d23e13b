#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/win/file_read.h"
#include "services/fs/win32_device_internal.h"

namespace qn::core::filesystem {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Finds `name` in `folder`: the exact name when it exists, else the first
// entry (in name order) equal to it without regard to ASCII case.
fs::path MatchComponent(const fs::path& folder, const std::string& name) {
  std::error_code error;
  fs::path exact = folder / name;
  if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error) return exact;
  std::string best;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (SameNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best.empty() ? exact : folder / best;
}

// Converts 100 ns units since 1601 from a file time of the standard library.
uint64_t ToFileTime(fs::file_time_type time) {
  using namespace std::chrono;
  const auto system =
      time_point_cast<system_clock::duration>(time - fs::file_time_type::clock::now() + system_clock::now());
  const int64_t unix100ns = duration_cast<nanoseconds>(system.time_since_epoch()).count() / 100;
  constexpr int64_t kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  return static_cast<uint64_t>(unix100ns + kEpochDifference);
}

struct OpenFile {
  std::FILE* file = nullptr;
  uint64_t position = 0;
  bool writable = false;
  bool lastWasWrite = false;
};

struct FindState {
  std::vector<fs::directory_entry> entries;
  size_t next = 0;
};

bool FillFindData(const fs::directory_entry& entry, FindData* data) {
  const std::string name = entry.path().filename().string();
  if (name.size() >= sizeof(data->name)) return false;
  std::error_code error;
  *data = FindData();
  std::memcpy(data->name, name.c_str(), name.size() + 1);
  const fs::file_status status = entry.status(error);
  if (fs::is_directory(status)) data->attributes |= kFindDirectory;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) data->attributes |= kFindReadOnly;
  if (!fs::is_directory(status)) data->size = entry.file_size(error);
  // The standard library only knows the last write; it stands for all three.
  const fs::file_time_type written = entry.last_write_time(error);
  if (!error) data->creationTime = data->lastAccessTime = data->lastWriteTime = ToFileTime(written);
  return true;
}

bool NextFound(FindState* state, FindData* data) {
  while (state->next < state->entries.size()) {
    const fs::directory_entry& entry = state->entries[state->next++];
    if (data == nullptr) return true;
    if (FillFindData(entry, data)) return true;
  }
  return false;
}

}  // namespace

bool WildcardMatch(const char* name, const char* pattern, bool foldCase) {
  // Iterative match with one back-track point for the last '*'.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != 0) {
    const char n = foldCase ? FoldAscii(*name) : *name;
    const char p = foldCase ? FoldAscii(*pattern) : *pattern;
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern != 0 && (p == '?' || p == n)) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

Win32Device::Win32Device(const char* mountName, std::string rootFolder, IAllocator* allocator)
    : root_(std::move(rootFolder)), allocator_(allocator) {
  AddMountName(mountName);
}

std::string Win32Device::MachinePath(const char* path) const {
  const std::string mount = PrimaryName();
  std::string rest = path;
  bool fromRoot = false;
  if (rest.size() >= mount.size() && SameNoCase(rest.substr(0, mount.size()), mount)) {
    rest.erase(0, mount.size());
    fromRoot = true;  // "C:x" is taken from the root as well: there is one folder per drive
  }
  if (!fromRoot && rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') return std::string();
  if (!rest.empty() && IsSeparator(rest[0])) fromRoot = true;

  std::error_code error;
  fs::path at = fromRoot ? fs::path(root_) : fs::current_path(error);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string component = rest.substr(start, end - start);
    if (component == "..") {
      at = at.parent_path();
    } else if (!component.empty() && component != ".") {
      at = MatchComponent(at, component);
    }
    start = end + 1;
  }
  return at.string();
}

void* Win32Device::Open(const char* path, uint32_t mode, File** parent) {
  if (parent != nullptr) *parent = nullptr;
  const std::string machine = MachinePath(path);
  if (machine.empty()) return nullptr;
  const bool write = (mode & kOpenWrite) != 0;
  std::error_code error;
  const bool exists = fs::exists(machine, error);
  if (fs::is_directory(machine, error)) return nullptr;
  const char* how = write ? "r+b" : "rb";
  switch ((mode >> 1) & 3u) {
    case 0:  // open an existing file
      if (!exists) return nullptr;
      break;
    case 1:  // make a new file; fail when it exists
      if (exists) return nullptr;
      how = "w+b";
      break;
    case 2:  // truncate an existing file
      if (!exists) return nullptr;
      how = "w+b";
      break;
    default:  // make or truncate
      how = "w+b";
      break;
  }
  std::FILE* file = std::fopen(machine.c_str(), how);
  if (file == nullptr) return nullptr;
  if ((mode & kOpenUnbuffered) != 0) std::setvbuf(file, nullptr, _IONBF, 0);
  auto* handle = FsNew<OpenFile>(allocator_);
  if (handle == nullptr) {
    std::fclose(file);
    return nullptr;
  }
  handle->file = file;
  handle->writable = write;
  return handle;
}

void Win32Device::Close(void* handle) {
  auto* open = static_cast<OpenFile*>(handle);
  if (open == nullptr) return;
  std::fclose(open->file);
  FsDelete(allocator_, open);
}

uint64_t Win32Device::Read(void* handle, void* buffer, uint64_t count, Device*, void*) {
  auto* open = static_cast<OpenFile*>(handle);
  if (count == 0) return 0;
  // Straight from the page cache into the caller's buffer at the recorded
  // position: no copy through the C library's buffer and no seek. The
  // stream's own offset is left alone; writes seek to the position first.
  // Writes are flushed as they are made, so the file holds all of them.
  const uint64_t got = platform::win::ReadFileAt(open->file, open->position, buffer, count);
  open->position += got;
  open->lastWasWrite = false;
  return got;
}

uint64_t Win32Device::Write(void* handle, const void* buffer, uint64_t count, Device*, void*) {
  auto* open = static_cast<OpenFile*>(handle);
  if (!open->writable || count == 0) return 0;
  if (!open->lastWasWrite) {
    // Reads and seeks do not move the stream, and the C library wants a seek between
    // a read and a write anyway.
    std::fseek(open->file, static_cast<long>(open->position), SEEK_SET);
    open->lastWasWrite = true;
  }
  const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), open->file);
  if (written == 0) return 0;
  std::fflush(open->file);
  open->position += written;
  return written;
}

uint64_t Win32Device::Seek(void* handle, uint64_t offset, int, Device*, void*) {
  auto* open = static_cast<OpenFile*>(handle);
  if (offset == open->position) return offset;
  ++systemSeeks_;
  if (offset <= static_cast<uint64_t>(INT64_MAX)) {
    // Reads take the position as it is recorded, and a write moves the
    // stream there first: the stream itself need not move now (a seek of a
    // regular file within the range cannot fail).
    open->position = offset;
    open->lastWasWrite = false;
  } else {
    const long at = std::ftell(open->file);
    open->position = at < 0 ? 0 : static_cast<uint64_t>(at);
  }
  return open->position;
}

uint64_t Win32Device::GetSize(void* handle) {
  auto* open = static_cast<OpenFile*>(handle);
  std::fflush(open->file);
  return platform::win::FileSizeOf(open->file);
}

bool Win32Device::SetSize(void* handle, uint64_t size) {
  // The C library cannot cut a FILE* in place; the path is not kept either,
  // so growing by writing zeros is all that can be done here.
  auto* open = static_cast<OpenFile*>(handle);
  const uint64_t current = GetSize(handle);
  if (!open->writable || size < current) return false;
  if (size == current) return true;
  std::fseek(open->file, static_cast<long>(size - 1), SEEK_SET);
  const bool ok = std::fputc(0, open->file) != EOF;
  std::fflush(open->file);
  std::fseek(open->file, static_cast<long>(open->position), SEEK_SET);
  return ok;
}

bool Win32Device::Delete(const char* path) {
  std::error_code error;
  const std::string machine = MachinePath(path);
  return !machine.empty() && fs::is_regular_file(machine, error) && fs::remove(machine, error);
}

bool Win32Device::Rename(const char* oldPath, const char* newPath) {
  std::error_code error;
  const std::string from = MachinePath(oldPath);
  const std::string to = MachinePath(newPath);
  if (from.empty() || to.empty() || !fs::exists(from, error) || fs::exists(to, error)) return false;
  fs::rename(from, to, error);
  return !error;
}

bool Win32Device::MakeDir(const char* path) {
  std::error_code error;
  const std::string machine = MachinePath(path);
  return !machine.empty() && fs::create_directory(machine, error);
}

bool Win32Device::RemoveDir(const char* path) {
  std::error_code error;
  const std::string machine = MachinePath(path);
  return !machine.empty() && fs::is_directory(machine, error) && fs::is_empty(machine, error) &&
         fs::remove(machine, error);
}

void* Win32Device::FindFirst(const char* pattern, FindData* data) {
  std::string text = pattern;
  size_t cut = text.find_last_of("/\\");
  std::string folderPart = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
  const std::string namePattern = cut == std::string::npos ? text : text.substr(cut + 1);
  // Keep the drive prefix when the pattern had one but no folder part.
  if (folderPart.empty() && text.size() > 2 && text[1] == ':') {
    folderPart = text.substr(0, 2) + "/";
  }
  const std::string folder = MachinePath(folderPart.empty() ? "." : folderPart.c_str());
  if (folder.empty() || namePattern.empty()) return nullptr;
  FindState* state = FsNew<FindState>(allocator_);
  if (state == nullptr) return nullptr;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (WildcardMatch(it->path().filename().string().c_str(), namePattern.c_str(), true)) {
      state->entries.push_back(*it);
    }
  }
  std::sort(state->entries.begin(), state->entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  if (!NextFound(state, data)) {
    FsDelete(allocator_, state);
    return nullptr;
  }
  return state;
}

bool Win32Device::FindNext(void* find, FindData* data) {
  return find != nullptr && data != nullptr && NextFound(static_cast<FindState*>(find), data);
}

bool Win32Device::FindClose(void* find) {
  if (find == nullptr) return false;
  FsDelete(allocator_, static_cast<FindState*>(find));
  return true;
}

}  // namespace qn::core::filesystem
