// Self-checks of registered types, for the tests of every schema family.
//
// `CheckElementTable` checks that a type's rows cover its record from byte 0
// to its size without gaps or overlaps (bit fields share their word), that
// every row names a known kind or a registered type, and that the registered
// size equals the compiled record's. `CheckRelocator` builds a sample record
// whose every address word (found through the element table) points at a
// real text or array, then checks that the type's own relocator visits
// exactly those words and refuses the block when any one of them is spoiled.
// Both answer an empty string for a sound type, else what is wrong.
// Call after `BindDataTypes`; main thread only.
#ifndef ZANVIL_DATAMODEL_CORE_SCHEMA_CHECK_H_
#define ZANVIL_DATAMODEL_CORE_SCHEMA_CHECK_H_

#include <string>

#include "datamodel/core/data_types.h"

namespace datamodel {

std::string CheckElementTable(const DataTypeInfo& type);
std::string CheckRelocator(const DataTypeInfo& type);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_CORE_SCHEMA_CHECK_H_
