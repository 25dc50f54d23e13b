// Element tables of object templates and placed objects.
#include "datamodel/schema_objects/schema_objects.h"
#include "datamodel/schema_objects/schema_rows_internal.h"

namespace datamodel {

namespace {

// The sub-descriptors are record rows because they lie inside the part and not behind an address.
// In member order they fill 60 + 88 + 384 + 100 + 20 + 172 = 824 bytes before Name.
DataTypeElement kGameObjectDescriptorRows[] = {
    SCHEMA_RECORD(GameObjectDescriptor, AI),           SCHEMA_RECORD(GameObjectDescriptor, Animation),
    SCHEMA_RECORD(GameObjectDescriptor, Physics),      SCHEMA_RECORD(GameObjectDescriptor, Render),
    SCHEMA_RECORD(GameObjectDescriptor, VFX),          SCHEMA_RECORD(GameObjectDescriptor, Creature),
    SCHEMA_LEAF(GameObjectDescriptor, Name, "string"), SCHEMA_LEAF(GameObjectDescriptor, CanBePlaced, "bool"),
};

// pDataObject is listed as int, as the struct declares it, and not as reference like the Handle32
// members of the animation records. ToolTipName and ObjectPlacedSound are both StoredString
// members, told apart here only by their type names.
DataTypeElement kGameObjectDictionaryEntryRows[] = {
    SCHEMA_ARRAY(GameObjectDictionaryEntry, ObjectDescriptors),
    SCHEMA_ARRAY(GameObjectDictionaryEntry, FilterCategories),
    SCHEMA_RECORD(GameObjectDictionaryEntry, ThemeForUnlockingOverride),
    SCHEMA_LEAF(GameObjectDictionaryEntry, pDataObject, "int"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, ToolTipName, "string"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, ObjectPlacedSound, "WwiseEvent"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, UnlockThreshold, "int"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, Magnet, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, ArchitecturalProp, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, WorldObject, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, FreeZanvilObject, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, Pickup, "int"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, PuzzleLoader, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, LevelLoader, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, ScreenLoader, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, ScaleObject, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, OverrideScaleFactor, "float"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, PlaceVertical, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, CannotBePlacedOnEdge, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, OverrideInitialRotationAngle, "bool"),
    SCHEMA_LEAF(GameObjectDictionaryEntry, InitialRotationAngle, "float"),
};

// The links to other objects, ObjectDefinitionName and AttachHookToObject, are texts, so
// relocation has no further record to follow from an instance.
DataTypeElement kGameObjectInstanceRows[] = {
    SCHEMA_RECORD(GameObjectInstance, ObjectPosition),
    SCHEMA_LEAF(GameObjectInstance, ObjectInstanceName, "string"),
    SCHEMA_LEAF(GameObjectInstance, ObjectDefinitionName, "string"),
    SCHEMA_LEAF(GameObjectInstance, ObjectOrientation, "float"),
    SCHEMA_LEAF(GameObjectInstance, ObjectXFlip, "bool"),
    SCHEMA_LEAF(GameObjectInstance, KeyObject, "bool"),
    SCHEMA_LEAF(GameObjectInstance, DontCameraTrack, "bool"),
    SCHEMA_LEAF(GameObjectInstance, FailIfFallsOut, "bool"),
    SCHEMA_LEAF(GameObjectInstance, AttachHookToObject, "string"),
};

}  // namespace

// 836 is 824 bytes of sub-descriptors, 8 of Name and 4 of CanBePlaced. When a sub-descriptor
// changes size, this number must change too.
DataTypeInfo gGameObjectDescriptorType =
    DefineDataType<GameObjectDescriptor>("GameObjectDescriptor", 836, kGameObjectDescriptorRows);
// 104 is two arrays (16), the unlocking theme entry (8), pDataObject (4), two texts (16) and
// fifteen 4-byte words (60).
DataTypeInfo gGameObjectDictionaryEntryType = DefineDataType<GameObjectDictionaryEntry>(
    "GameObjectDictionaryEntry", 104, kGameObjectDictionaryEntryRows);
DataTypeInfo gGameObjectInstanceType =
    DefineDataType<GameObjectInstance>("GameObjectInstance", 52, kGameObjectInstanceRows);

}  // namespace datamodel
