// What the game accepts of a content container it downloaded from the
// store: exactly 373,760 bytes, a format word this program reads (its own,
// or 0 for a container described only by its own record layout, which the
// level storage converts by field name), an MD5 equal to the item's "hash"
// attribute, a snapshot profile that can be read, and a thumbnail in its
// place. Anything else is refused whole, with a message, before a byte of
// it reaches the level; applying an accepted container goes through the
// level storage's checks of every record, which refuse it, again whole,
// when a record leaves its region.
//
// Threads: main thread only. Bad input: everything here is outside input.
#ifndef ZANVIL_ONLINE_LOCKER_CONTENT_ACCEPTANCE_H_
#define ZANVIL_ONLINE_LOCKER_CONTENT_ACCEPTANCE_H_

#include <cstdint>
#include <string>

#include "datamodel/schema_content/content_records.h"
#include "online/locker/content_view.h"

class LevelStorage;

enum class ContentVerdict { kAccepted, kWrongSize, kBadFormat, kHashMismatch, kBadProfile, kBadThumbnail };

// The MD5 of the bytes as 32 lowercase hexadecimal characters.
std::string ContentMd5Text(const uint8_t* data, uint32_t size);

// Checks a downloaded container in place. Accepted: the profile (read
// through the container's own layout) has its source set to `source`, is
// written back into the container and copied to `profile`. Refused: the
// container and `profile` are left alone and `message` says why.
ContentVerdict AcceptDownloadedContent(LevelStorage& storage, uint8_t* data, uint32_t size,
                                       const char* expectedHash, const ContentHandle& source,
                                       datamodel::SnapshotProfile* profile, std::string* message);

// Applies an accepted container to the running level; false (the level as
// it was) with the storage's reason in `message`.
bool ApplyDownloadedContent(LevelStorage& storage, const uint8_t* data, uint32_t size, std::string* message);

#endif  // ZANVIL_ONLINE_LOCKER_CONTENT_ACCEPTANCE_H_
