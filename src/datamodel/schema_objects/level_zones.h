// A level's visibility zones, a data object of their own ("LevelZones") that
// a level's data may carry beside its layouts: each zone an axis-aligned box
// in world units with the zones seen from inside it. The renderer skips a
// model whose zones none of the camera's zone sees.
#ifndef ZANVIL_DATAMODEL_SCHEMA_OBJECTS_LEVEL_ZONES_H_
#define ZANVIL_DATAMODEL_SCHEMA_OBJECTS_LEVEL_ZONES_H_

#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/core/schema.h"
#include "datamodel/core/stored_offset.h"

namespace datamodel {

#pragma pack(push, 1)

struct VisibilityZone {
  static constexpr const char* kStoredName = "VisibilityZone";
  Vector_3D Min;
  Vector_3D Max;
  // Bit n: zone n (0-31) is seen from inside this zone.
  uint32_t SeenZones;
};

struct LevelZones {
  static constexpr const char* kStoredName = "LevelZones";
  StoredArray<VisibilityZone> Zones;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<VisibilityZone>(at); }
};

#pragma pack(pop)

extern DataTypeInfo gVisibilityZoneType;
extern DataTypeInfo gLevelZonesType;

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_OBJECTS_LEVEL_ZONES_H_
