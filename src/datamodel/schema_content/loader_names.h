// Names that loader records take from data: the archives a `DobBigLoada`
// opens and the resources a `DobDareLoada` requests.
//
// A name from data is a base name only: one with '/', '\', ':' or ".." could
// reach outside the game's folders, so it is refused with a report through
// the data model's host, and the item is skipped like an empty one.
//
// Threading: main thread only (reports go to the host in use). The records
// are read in place in `block`, which must have passed relocation.
#ifndef ZANVIL_DATAMODEL_SCHEMA_CONTENT_LOADER_NAMES_H_
#define ZANVIL_DATAMODEL_SCHEMA_CONTENT_LOADER_NAMES_H_

#include <string>

#include "datamodel/schema_content/content_records.h"

namespace datamodel {

// True when `name` holds none of '/', '\', ':' and "..".
bool IsSafeLoaderName(const char* name);

// Fills `path` with "levels\<BoxFile>.big" and answers true; false (path
// untouched) when the name is missing, empty or refused.
bool BigLoadaArchivePath(const DobBigLoadaItem& item, const StoredBlock& block, std::string* path);

// The name of the resource the item requests; null when the name is
// missing, empty or refused.
const char* DareLoadaResourceName(const DobDareLoadaItem& item, const StoredBlock& block);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_CONTENT_LOADER_NAMES_H_
