/*
 * Describes the fields of VisibilityZone and LevelZones as row tables, then passes each table with
 * its record type and name to DefineDataType to form the type descriptions.
 */
#include "datamodel/schema_objects/level_zones.h"

#include "datamodel/schema_objects/schema_rows_internal.h"

namespace datamodel {

namespace {

DataTypeElement kVisibilityZoneRows[] = {
    SCHEMA_RECORD(VisibilityZone, Min),
    SCHEMA_RECORD(VisibilityZone, Max),
    SCHEMA_LEAF(VisibilityZone, SeenZones, "U32"),
};

DataTypeElement kLevelZonesRows[] = {
    SCHEMA_ARRAY(LevelZones, Zones),
};

}  // namespace

DataTypeInfo gVisibilityZoneType = DefineDataType<VisibilityZone>("VisibilityZone", 28, kVisibilityZoneRows);
DataTypeInfo gLevelZonesType = DefineDataType<LevelZones>("LevelZones", 8, kLevelZonesRows);

}  // namespace datamodel
