// Positioned reads and sizes of open C streams, straight from the page cache:
// a read at an offset neither moves the stream nor copies through its
// buffer. The file device stand-in reads through these.
//
// Threads: any; reads of one stream from several threads are fine (nothing
// is moved). Sizes are bytes. A failure part-way answers what was read so
// far; an interrupted read goes on; a stream that cannot be asked answers 0.
#ifndef ZANVIL_PLATFORM_WIN_FILE_READ_H_
#define ZANVIL_PLATFORM_WIN_FILE_READ_H_

#include <cstdint>
#include <cstdio>

namespace platform::win {

// Reads up to `count` bytes at `offset`; fewer at the end of the file.
uint64_t ReadFileAt(std::FILE* file, uint64_t offset, void* buffer, uint64_t count);

// The file's size as the system knows it (flush writes first).
uint64_t FileSizeOf(std::FILE* file);

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_FILE_READ_H_
