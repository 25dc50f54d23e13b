/*
 * Gathers the type descriptions of the game's stored objects and levels into one table and hands
 * them over for registration in a single call. Only the addresses of the descriptions are used;
 * their tables and sizes are defined beside the records they describe. It also builds the data
 * model client for selection effects, whose callbacks do nothing.
 */
#include "datamodel/schema_objects/schema_objects.h"

#include "datamodel/schema_objects/level_zones.h"

namespace datamodel {

void AddObjectSchemaTypes() {
  // Static, so the 48 pointers outlive the call. A listed type stands after the listed types it
  // holds, as gLevelZonesType after gVisibilityZoneType.
  static DataTypeInfo* const kTypes[] = {
      &gFilterCategoryDescriptorType,
      &gFilterCategoryDescriptorEntryType,
      &gVector2DType,
      &gShaderCoreGenesisType,
      &gTextureDescriptorType,
      &gDobThumbnailListEntryType,
      &gDobThumbnailListType,
      &gPluginAIDescriptorType,
      &gDobTrevoActorMotionType,
      &gDobTrevoActorType,
      &gAnimationStateType,
      &gPluginAnimationDescriptorType,
      &gCreatureAnimationType,
      &gAnimatedModelType,
      &gPluginCreatureDescriptorType,
      &gPluginPhysicsCircleType,
      &gPluginPhysicsShapeType,
      &gPluginPhysicsJointType,
      &gLauncherDefType,
      &gPluginPhysicsDescriptor_CentreOfMassOverrideType,
      &gSpringPadDataType,
      &gHookPointDataType,
      &gPluginPhysicsDescriptorType,
      &gRenderPointType,
      &gPluginRenderDescriptorType,
      &gGameObjectDescriptorOrviEffectType,
      &gPluginVFXDescriptorType,
      &gSelectionEffectWiskelType,
      &gSelectionEffectDescriptorType,
      &gGameObjectDescriptorType,
      &gGameObjectDictionaryEntryType,
      &gGameObjectInstanceType,
      &gPuzzleObjectNameType,
      &gPuzzleObjectiveType,
      &gSolutionKitObjectType,
      &gSolutionKitType,
      &gPlacementRegionType,
      &gPreviewCameraType,
      &gPuzzleType,
      &gChainLinkType,
      &gChainType,
      &gLevelLoaderDataType,
      &gLayoutType,
      &gThemeOfLevelIdentifierType,
      &gThemeToLevelLinkerType,
      &gGameObjectNatalCameraType,
      &gVisibilityZoneType,
      &gLevelZonesType,
  };
  // The count is taken from the table, so a new entry needs no other change here.
  AddDataTypes(kTypes, sizeof(kTypes) / sizeof(kTypes[0]));
}

namespace {
// One empty function fills both callback slots of the client below.
void NoDataTypeWork(DataObject*, void*) {}
}  // namespace

RegisterSelectionEffectDescriptor::RegisterSelectionEffectDescriptor()
    : mClient(SelectionEffectDescriptor::kStoredName, &NoDataTypeWork, &NoDataTypeWork) {}

}  // namespace datamodel
