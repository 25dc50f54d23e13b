// Element tables of layouts, puzzles and chains.
#include "datamodel/schema_objects/schema_objects.h"
#include "datamodel/schema_objects/schema_rows_internal.h"

namespace datamodel {

namespace {

// Each row pairs a struct member with the name of its stored type. StoredString members such as
// this one take 8 bytes, so this single row covers the whole 8-byte record.
DataTypeElement kPuzzleObjectNameRows[] = {
    SCHEMA_LEAF(PuzzleObjectName, ObjectName, "string"),
};

// ObjectList is a StoredArray, so its row gives no type name, while the leaf rows after it do. The
// bool row stands for a uint32_t member, a full word, so the members add up to 8 + 4 + 8 + 8 + 4 +
// 4 + 4 + 4 = 44 bytes.
DataTypeElement kPuzzleObjectiveRows[] = {
    SCHEMA_ARRAY(PuzzleObjective, ObjectList),
    SCHEMA_LEAF(PuzzleObjective, ObjectiveType, "int"),
    SCHEMA_LEAF(PuzzleObjective, ObjectA, "string"),
    SCHEMA_LEAF(PuzzleObjective, ObjectB, "string"),
    SCHEMA_LEAF(PuzzleObjective, Time, "float"),
    SCHEMA_LEAF(PuzzleObjective, ObjectiveCondition, "int"),
    SCHEMA_LEAF(PuzzleObjective, CategoriesIncludePlayerObjects, "bool"),
    SCHEMA_LEAF(PuzzleObjective, Counter, "int"),
};

DataTypeElement kSolutionKitObjectRows[] = {
    SCHEMA_LEAF(SolutionKitObject, ObjectDefinitionName, "string"),
};

// A kit is nothing but one 8-byte array field; its elements are the SolutionKitObject records
// described just above.
DataTypeElement kSolutionKitRows[] = {
    SCHEMA_ARRAY(SolutionKit, SolutionKitObjects),
};

// The rows are set two to a source line but still run in member order, with both minimum bounds
// before both maximum bounds.
DataTypeElement kPlacementRegionRows[] = {
    SCHEMA_LEAF(PlacementRegion, Name, "string"), SCHEMA_LEAF(PlacementRegion, BlocksPlacement, "bool"),
    SCHEMA_LEAF(PlacementRegion, minX, "float"),  SCHEMA_LEAF(PlacementRegion, minY, "float"),
    SCHEMA_LEAF(PlacementRegion, maxX, "float"),  SCHEMA_LEAF(PlacementRegion, maxY, "float"),
};

// LookAtPosition is a Vector2D stored in place, hence a record row and not an array row. This one
// table serves both Puzzle::PreviewCameras and Layout::PreviewCameras.
DataTypeElement kPreviewCameraRows[] = {
    SCHEMA_RECORD(PreviewCamera, LookAtPosition),
    SCHEMA_LEAF(PreviewCamera, Name, "string"),
    SCHEMA_LEAF(PreviewCamera, Duration, "float"),
    SCHEMA_LEAF(PreviewCamera, Hold, "float"),
    SCHEMA_LEAF(PreviewCamera, Distance, "float"),
    SCHEMA_LEAF(PreviewCamera, XOffset, "float"),
    SCHEMA_LEAF(PreviewCamera, YOffset, "float"),
    SCHEMA_LEAF(PreviewCamera, UseThisAsPostPreviewCamera, "bool"),
};

// The rows keep the member order of the struct: five arrays in bytes 0 to 39, two texts at 40 and
// 48, then eleven 4-byte words from 56 to 99. Keeping the two lists parallel makes a missing row
// easy to see.
DataTypeElement kPuzzleRows[] = {
    SCHEMA_ARRAY(Puzzle, PuzzleObjects),
    SCHEMA_ARRAY(Puzzle, PuzzleObjectives),
    SCHEMA_ARRAY(Puzzle, PuzzleSolutionKits),
    SCHEMA_ARRAY(Puzzle, PuzzlePlacementRegions),
    SCHEMA_ARRAY(Puzzle, PreviewCameras),
    SCHEMA_LEAF(Puzzle, PuzzleName, "string"),
    SCHEMA_LEAF(Puzzle, HALPuzzleDescriptionStringID, "string"),
    SCHEMA_LEAF(Puzzle, Hidden, "bool"),
    SCHEMA_LEAF(Puzzle, IsContraptionPuzzle, "bool"),
    SCHEMA_LEAF(Puzzle, IsPickupPuzzle, "bool"),
    SCHEMA_LEAF(Puzzle, CameraTrackAllUserObjects, "bool"),
    SCHEMA_LEAF(Puzzle, PostPreviewCameraDistanceIndex, "int"),
    SCHEMA_LEAF(Puzzle, Par3SparkBoundary, "int"),
    SCHEMA_LEAF(Puzzle, Par2SparkBoundary, "int"),
    SCHEMA_LEAF(Puzzle, Mabbin3SparkBoundary, "int"),
    SCHEMA_LEAF(Puzzle, Mabbin2SparkBoundary, "int"),
    SCHEMA_LEAF(Puzzle, PuzzleObjectLimit, "int"),
    SCHEMA_LEAF(Puzzle, SparksForVictory, "int"),
};

// Position is a Vector_3D of 12 bytes in place, not the Vector2D that placed objects use.
// SuccessCount is unsigned and named U32, while the signed Type is named int.
DataTypeElement kChainLinkRows[] = {
    SCHEMA_RECORD(ChainLink, Position),
    SCHEMA_LEAF(ChainLink, Type, "int"),
    SCHEMA_LEAF(ChainLink, SuccessCount, "U32"),
};

DataTypeElement kChainRows[] = {
    SCHEMA_ARRAY(Chain, Links),
};

DataTypeElement kLevelLoaderDataRows[] = {
    SCHEMA_LEAF(LevelLoaderData, LevelName, "string"),
    SCHEMA_LEAF(LevelLoaderData, LevelLoaderName, "string"),
    SCHEMA_LEAF(LevelLoaderData, VisibleThreshold, "int"),
    SCHEMA_LEAF(LevelLoaderData, UnlockThreshold, "int"),
    SCHEMA_LEAF(LevelLoaderData, NumSparksInLevel, "int"),
};

// The texts have different type names although the struct holds a StoredString for each:
// LayoutName, MusicSequence and Theme are string, the two ambience members WwiseEvent and
// DefaultCreation filename. DefaultCreationAsset is a separate member, an asset client stored in
// place.
DataTypeElement kLayoutRows[] = {
    SCHEMA_ARRAY(Layout, LayoutObjects),
    SCHEMA_ARRAY(Layout, LayoutPuzzles),
    SCHEMA_ARRAY(Layout, PreviewCameras),
    SCHEMA_ARRAY(Layout, Chains),
    SCHEMA_ARRAY(Layout, LevelLoaders),
    SCHEMA_RECORD(Layout, DefaultCreationAsset),
    SCHEMA_LEAF(Layout, LayoutName, "string"),
    SCHEMA_LEAF(Layout, PostPreviewCameraDistanceIndex, "int"),
    SCHEMA_LEAF(Layout, CameraMoveXMin, "float"),
    SCHEMA_LEAF(Layout, CameraMoveXMax, "float"),
    SCHEMA_LEAF(Layout, CameraMoveYMin, "float"),
    SCHEMA_LEAF(Layout, CameraMoveYMax, "float"),
    SCHEMA_LEAF(Layout, ObjectFailXMin, "float"),
    SCHEMA_LEAF(Layout, ObjectFailXMax, "float"),
    SCHEMA_LEAF(Layout, ObjectFailYMin, "float"),
    SCHEMA_LEAF(Layout, ObjectFailYMax, "float"),
    SCHEMA_LEAF(Layout, ZanvilChainBackPlanePositionX, "float"),
    SCHEMA_LEAF(Layout, ZanvilChainBackPlanePositionY, "float"),
    SCHEMA_LEAF(Layout, ZanvilChainBackPlanePositionZ, "float"),
    SCHEMA_LEAF(Layout, MusicSequence, "string"),
    SCHEMA_LEAF(Layout, Theme, "string"),
    SCHEMA_LEAF(Layout, AmbienceStartEvent, "WwiseEvent"),
    SCHEMA_LEAF(Layout, AmbienceStopEvent, "WwiseEvent"),
    SCHEMA_LEAF(Layout, DefaultCreation, "filename"),
};

// FilterCategories is a record row here, whereas GameObjectDictionaryEntry has an array row under
// the same member name. The kind of row must follow the member's type in the struct.
DataTypeElement kThemeOfLevelIdentifierRows[] = {
    SCHEMA_RECORD(ThemeOfLevelIdentifier, FilterCategories),
    SCHEMA_LEAF(ThemeOfLevelIdentifier, LevelName, "string"),
};

DataTypeElement kThemeToLevelLinkerRows[] = {
    SCHEMA_ARRAY(ThemeToLevelLinker, ThemeLevelData),
};

DataTypeElement kGameObjectNatalCameraRows[] = {
    SCHEMA_RECORD(GameObjectNatalCamera, Position),
    SCHEMA_LEAF(GameObjectNatalCamera, Distance, "float"),
    SCHEMA_LEAF(GameObjectNatalCamera, Tilt, "float"),
    SCHEMA_LEAF(GameObjectNatalCamera, Rotate, "float"),
};

}  // namespace

// The second argument repeats the size that the header asserts for the struct, so adding a member
// means changing the number in both places.
DataTypeInfo gPuzzleObjectNameType =
    DefineDataType<PuzzleObjectName>("PuzzleObjectName", 8, kPuzzleObjectNameRows);
DataTypeInfo gPuzzleObjectiveType =
    DefineDataType<PuzzleObjective>("PuzzleObjective", 44, kPuzzleObjectiveRows);
DataTypeInfo gSolutionKitObjectType =
    DefineDataType<SolutionKitObject>("SolutionKitObject", 8, kSolutionKitObjectRows);
DataTypeInfo gSolutionKitType = DefineDataType<SolutionKit>("SolutionKit", 8, kSolutionKitRows);
DataTypeInfo gPlacementRegionType =
    DefineDataType<PlacementRegion>("PlacementRegion", 28, kPlacementRegionRows);
DataTypeInfo gPreviewCameraType = DefineDataType<PreviewCamera>("PreviewCamera", 40, kPreviewCameraRows);
DataTypeInfo gPuzzleType = DefineDataType<Puzzle>("Puzzle", 100, kPuzzleRows);
DataTypeInfo gChainLinkType = DefineDataType<ChainLink>("ChainLink", 20, kChainLinkRows);
DataTypeInfo gChainType = DefineDataType<Chain>("Chain", 8, kChainRows);
DataTypeInfo gLevelLoaderDataType =
    DefineDataType<LevelLoaderData>("LevelLoaderData", 28, kLevelLoaderDataRows);
// 156 is five arrays (40), the asset client (20), LayoutName (8), twelve 4-byte words (48) and the
// five closing texts (40).
DataTypeInfo gLayoutType = DefineDataType<Layout>("Layout", 156, kLayoutRows);
DataTypeInfo gThemeOfLevelIdentifierType =
    DefineDataType<ThemeOfLevelIdentifier>("ThemeOfLevelIdentifier", 16, kThemeOfLevelIdentifierRows);
DataTypeInfo gThemeToLevelLinkerType =
    DefineDataType<ThemeToLevelLinker>("ThemeToLevelLinker", 8, kThemeToLevelLinkerRows);
DataTypeInfo gGameObjectNatalCameraType =
    DefineDataType<GameObjectNatalCamera>("GameObjectNatalCamera", 24, kGameObjectNatalCameraRows);

}  // namespace datamodel
