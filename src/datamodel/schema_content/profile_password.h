// The online password of the player profile is kept in memory only.
//
// `SaveProfileSettings` keeps its 64-byte `OnlinePassword` field so that the
// stored layout stays as it is, but the field is always written as zeros:
// profiles lie unencrypted in the save folder. A profile written before this
// rule may still hold a password there; reading one moves it out of the
// record into the caller's memory-only copy.
//
// Threading: none (operates on the record given). Bad input: a field without
// a NUL yields its 64 bytes as the password.
#ifndef ZANVIL_DATAMODEL_SCHEMA_CONTENT_PROFILE_PASSWORD_H_
#define ZANVIL_DATAMODEL_SCHEMA_CONTENT_PROFILE_PASSWORD_H_

#include <string>

#include "datamodel/schema_content/content_records.h"

namespace datamodel {

// Copies a password found in the record to `memoryOnly` (when given and the
// field is not empty) and zeros the field. Call on every profile read and
// before every profile write.
void TakeProfilePassword(SaveProfileSettings* record, std::string* memoryOnly);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_CONTENT_PROFILE_PASSWORD_H_
