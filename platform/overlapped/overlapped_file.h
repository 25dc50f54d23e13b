// Files opened the way the sound engine's low-level I/O opens them: by a
// wide path, with a read/write mode and a create rule, read blocking or
// issued asynchronously with a completion routine. An asynchronous read or
// write is carried out when it is issued; its completion routine is queued
// for the thread that issued it and runs only when that thread waits
// alertably (`RunCompletions`), so completions arrive on the issuing thread
// and never on a thread of our own.
//
// Paths: '\\' and '/' separate components; a relative path is taken from the
// process's current folder; a component that does not exist as written is
// matched against the folder's names without regard to ASCII case.
// Threads: any thread may open and issue; each thread drains its own queue.
// Bad input: failures answer null or false with an error kind; nothing is
// logged.
#ifndef ZANVIL_PLATFORM_OVERLAPPED_OVERLAPPED_FILE_H_
#define ZANVIL_PLATFORM_OVERLAPPED_OVERLAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::overlapped {

enum class Access { kRead, kWrite, kReadWrite };
enum class Create { kOpenExisting, kOpenAlways, kCreateAlways };
enum class FileError { kNone, kFileNotFound, kPathNotFound, kOther };

struct File;

File* Open(const char16_t* path, Access access, Create create, FileError* error);
bool Close(File* file);
uint64_t Size(File* file);

// Blocking read at an offset; false on an error. `read` may be short at the
// end of the file.
bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read);

// `error` is 0 on success; `bytes` is what was transferred.
using Completion = void (*)(void* context, int error, uint32_t bytes);
// False when the request cannot be issued (no completion is queued then).
bool ReadEx(File* file, uint64_t offset, void* buffer, uint32_t size, Completion completion, void* context);
bool WriteEx(File* file, uint64_t offset, const void* buffer, uint32_t size, Completion completion,
             void* context);
// Completions of this file still queued on the calling thread run with an
// error instead of their result.
void CancelIo(File* file);

// Runs the completions queued for the calling thread, oldest first; answers
// how many ran.
size_t RunCompletions();
size_t QueuedCompletions();

// The machine path a game path names (case matched), for reports and tests.
std::string MachinePath(const char16_t* path);

namespace test {
// The next `count` issued reads or writes are refused.
void RefuseNextIssues(int count);
// Files currently open through `Open`.
int OpenFileCount();
}  // namespace test

}  // namespace platform::overlapped

#endif  // ZANVIL_PLATFORM_OVERLAPPED_OVERLAPPED_FILE_H_
