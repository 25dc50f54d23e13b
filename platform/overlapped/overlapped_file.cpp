/*
 * Emulates overlapped file I/O over plain POSIX descriptors. Wide game paths are turned into a
 * UTF-8 machine path with case matching before the descriptor is opened. Issued requests finish
 * their transfer before the call returns, so what waits in the per-thread queue is only the
 * outcome and the callback to tell. Closing and cancelling edit those waiting entries in place
 * rather than removing them, and draining the queue delivers them in order. The refusal and
 * open-file counters are shared by all threads and therefore atomic.
 */
#include "platform/overlapped/overlapped_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace platform::overlapped {

struct File {
  int fd = -1;
};

namespace {

// The outcome is already final when an entry is made. `file` serves only as an identity for Close
// and CancelIo to match; running the completion does not dereference it.
struct Queued {
  File* file;
  Completion completion;
  void* context;
  int error;
  uint32_t bytes;
};

thread_local std::deque<Queued> t_queue;
std::atomic<int> g_refuse{0};
std::atomic<int> g_open{0};

// Picks the shortest encoding for the code point. U+00E9, for example, gives 0xC0 | 3 and 0x80 |
// 0x29, the bytes C3 A9.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Unpaired surrogates become U+FFFD, so every wide path has one spelling.
std::vector<std::string> Components(const char16_t* path, bool* absolute) {
  // The last element is the component being built, so the list starts with one empty string. A
  // separator opens a new element only when the last has text, so "a//b/" yields just "a" and "b".
  std::vector<std::string> parts(1);
  *absolute = path[0] == u'/' || path[0] == u'\\';
  for (const char16_t* p = path; *p != 0; ++p) {
    uint32_t c = *p;
    if (c == u'/' || c == u'\\') {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    // Looking at p[1] stays inside the string: at worst it is the terminator, which fails the
    // range test. D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(&parts.back(), c);
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// Builds the path one component at a time, with `out` ending in a slash between steps. The
// spelling as given wins if it exists; otherwise the first folder entry equal but for case is
// taken. A component with no match keeps its spelling, which lets Open create new files.
std::string Resolve(const char16_t* path) {
  bool absolute = false;
  std::vector<std::string> parts = Components(path, &absolute);
  std::string out = absolute ? "/" : "";
  for (const std::string& part : parts) {
    std::string candidate = out + part;
    struct stat st;
    if (part != "." && part != ".." && lstat(candidate.c_str(), &st) != 0) {
      if (DIR* dir = opendir(out.empty() ? "." : out.c_str())) {
        while (dirent* entry = readdir(dir)) {
          if (strcasecmp(entry->d_name, part.c_str()) == 0) {
            candidate = out + entry->d_name;
            break;
          }
        }
        closedir(dir);
      }
    }
    out = candidate + "/";
  }
  // Drops the slash left by the last component, but keeps a lone "/" for the root.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void Queue(File* file, Completion completion, void* context, int error, uint32_t bytes) {
  t_queue.push_back({file, completion, context, error, bytes});
}

// Takes one refusal from the counter. A failed exchange reloads `n`, so threads racing for the
// last one cannot both get it or push the count below zero.
bool Refused() {
  int n = g_refuse.load();
  while (n > 0) {
    if (g_refuse.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace

std::string MachinePath(const char16_t* path) { return path != nullptr ? Resolve(path) : std::string(); }

File* Open(const char16_t* path, Access access, Create create, FileError* error) {
  FileError ignored;
  if (error == nullptr) error = &ignored;
  *error = FileError::kOther;
  if (path == nullptr || path[0] == 0) return nullptr;
  const std::string machine = Resolve(path);
  int flags = O_CLOEXEC;
  flags |= access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  if (create != Create::kOpenExisting) flags |= O_CREAT;
  if (create == Create::kCreateAlways) flags |= O_TRUNC;
  const int fd = open(machine.c_str(), flags, 0644);
  if (fd < 0) {
    *error = errno == ENOENT    ? FileError::kFileNotFound
             : errno == ENOTDIR ? FileError::kPathNotFound
                                : FileError::kOther;
    // ENOENT can mean a missing file or a missing folder, so the parent is looked up to tell them
    // apart. For "a/b.wav" that is "a"; a path without a slash, or directly under the root, keeps
    // kFileNotFound.
    if (errno == ENOENT) {
      const size_t slash = machine.rfind('/');
      struct stat st;
      if (slash != std::string::npos && slash > 0 && stat(machine.substr(0, slash).c_str(), &st) != 0)
        *error = FileError::kPathNotFound;
    }
    return nullptr;
  }
  struct stat st;
  // Opening a folder for reading succeeds on POSIX, so it is turned away here, with the kOther set
  // at the top.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  *error = FileError::kNone;
  ++g_open;
  return new File{fd};
}

// The File is deleted even when the descriptor's close reports failure, so the pointer is dead
// after either result. Queued completions still run with their recorded outcome.
bool Close(File* file) {
  if (file == nullptr) return false;
  // Completions still queued for it must not reach a freed file.
  for (Queued& q : t_queue) {
    if (q.file == file) q.file = nullptr;
  }
  const bool ok = close(file->fd) == 0;
  delete file;
  --g_open;
  return ok;
}

uint64_t Size(File* file) {
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Repeats pread until the buffer is full or the file ends. Asking for 100 bytes at offset 50 of a
// 120-byte file gets 70, then 0, and answers true with 70. After an error `*read` stays 0, even if
// earlier passes delivered bytes.
bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) {
  if (read != nullptr) *read = 0;
  if (file == nullptr || (buffer == nullptr && size != 0)) return false;
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n =
        pread(file->fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (read != nullptr) *read = done;
  return true;
}

bool ReadEx(File* file, uint64_t offset, void* buffer, uint32_t size, Completion completion, void* context) {
  // Refused comes last because it uses up a count; a null file or completion must not spend one.
  if (file == nullptr || completion == nullptr || Refused()) return false;
  uint32_t got = 0;
  const bool ok = ReadAt(file, offset, buffer, size, &got);
  // A read that starts at or past the end is an error, as the overlapped
  // read reports end of file.
  const bool eof = ok && got == 0 && size != 0;
  // A failed read still counts as issued, and its error travels through the completion. From a
  // 4-byte file, 10 bytes at offset 0 report 4 and no error, while offset 4 reports 0 and EIO.
  Queue(file, completion, context, ok ? (eof ? EIO : 0) : (errno != 0 ? errno : EIO), got);
  return true;
}

bool WriteEx(File* file, uint64_t offset, const void* buffer, uint32_t size, Completion completion,
             void* context) {
  if (file == nullptr || completion == nullptr || (buffer == nullptr && size != 0) || Refused()) return false;
  uint32_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = pwrite(file->fd, static_cast<const char*>(buffer) + done, size - done,
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero result with bytes left would repeat forever, so it ends as EIO. The completion gets
    // the bytes written so far along with the error.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  Queue(file, completion, context, error, done);
  return true;
}

void CancelIo(File* file) {
  for (Queued& q : t_queue) {
    // The null test keeps CancelIo(nullptr) from matching entries whose file Close has cleared.
    if (q.file == file && file != nullptr) {
      q.error = ECANCELED;
      q.bytes = 0;
    }
  }
}

size_t RunCompletions() {
  size_t ran = 0;
  // A completion may issue the next request; that one waits for the next
  // alertable wait, as it would on the original platform.
  size_t pending = t_queue.size();
  // The count is fixed before the loop: with two queued, a third added by the first waits for the
  // next call. The empty test covers a completion that calls RunCompletions itself and drains the
  // queue early.
  while (pending-- > 0 && !t_queue.empty()) {
    // Copied and removed before the call, since the completion may change the queue.
    Queued q = t_queue.front();
    t_queue.pop_front();
    q.completion(q.context, q.error, q.bytes);
    ++ran;
  }
  return ran;
}

size_t QueuedCompletions() { return t_queue.size(); }

namespace test {
// Replaces any count still left rather than adding to it.
void RefuseNextIssues(int count) { g_refuse = count; }
int OpenFileCount() { return g_open.load(); }
}  // namespace test

}  // namespace platform::overlapped
