// The game's file-system start-up and its blocking file calls. Start-up
// makes the file-system manager (null device, drive C:, search path = the
// root folder), registers the archive device "big:" and puts it first on the
// search path, so every relative name is looked for in the archives before
// the disk. Archives are added by name relative to the root folder.
//
// Threads: start-up, shutdown, the archive calls and the blocking calls run
// on the main thread. The blocking calls and `OpenFile` share one request and
// one completion slot (with the stream reader): one such operation at a time.
// They sleep while the drive's worker runs the request.
//
// Bad input: a missing file or archive answers null/false quietly; a damaged
// archive is refused with a message; a negative read size or offset is
// refused (false) instead of being widened into a huge transfer.
#ifndef ZANVIL_SERVICES_FS_GAME_FILESYS_H_
#define ZANVIL_SERVICES_FS_GAME_FILESYS_H_

#include <cstdint>

#include "services/fs/big_archive.h"
#include "services/fs/file_system.h"

namespace SAS {

// The file-system heap: a block of this many bytes, managed as a local
// allocator of kFileSysHeapBytes, aligned to 128.
inline constexpr const char kFileSysHeapName[] = "FileSysMainHeap";
inline constexpr uint32_t kFileSysHeapBlockBytes = 250128;
inline constexpr uint32_t kFileSysHeapBytes = 250000;

// The game's archive set, added in this order and removed in the same order.
inline constexpr const char* kGameArchives[] = {"data.big",   "data2.big",   "data3.big",
                                                "data4.big",  "data5.big",   "music.big",
                                                "movies.big", "movies2.big", "movies3.big"};
inline constexpr int kGameArchiveCount = 9;

void FileSysStartup(const char* rootDirectory);
void FileSysShutdown();
bool IsFileSysUp();
const char* GetRootDirectory();
qn::core::BigHandler* GetBigHandler();

qn::core::BigArchive* AddArchive(const char* name);
// Adds every archive of the game's set that exists; answers how many.
int AddGameArchives();
// What was wrong with an archive of the game's set that AddGameArchives
// refused as damaged; null when it was added, missing or never tried. Lives
// until the next AddGameArchives or FileSysShutdown.
const char* GameArchiveRefusal(const char* name);
void RemoveGameArchives();

bool FileExists(const char* path);
// Issues an open with the shared request; the slot shows it when done.
void OpenFile(const char* path);
qn::core::filesystem::File* OpenFileBlocking(const char* path);
bool ReadFileBlocking(qn::core::filesystem::File* file, void* buffer, int32_t size, int32_t offset);
bool CloseFileBlocking(qn::core::filesystem::File* file);

// The request shared by the blocking calls and the stream reader, and the
// slot its completion callback fills.
qn::core::filesystem::Request* GetSharedRequest();
qn::core::filesystem::Request* GetLastCompletedRequest();

}  // namespace SAS

#endif  // ZANVIL_SERVICES_FS_GAME_FILESYS_H_
