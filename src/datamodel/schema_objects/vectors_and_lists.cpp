// Element tables of the vectors, filter categories and name lists.
#include "datamodel/schema_objects/schema_objects.h"
#include "datamodel/schema_objects/schema_rows_internal.h"

namespace datamodel {

namespace {

// Each flag is stored as a 32-bit word, so these rows compile only while the members are uint32_t;
// turning one into a C++ bool stops the build.
DataTypeElement kFilterCategoryDescriptorRows[] = {
    SCHEMA_LEAF(FilterCategoryDescriptor, IsTheme, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InObjectPlacement, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InPaint, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InReskin, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InSprite, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InStickyTag, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InProps, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InCreatures, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InAcetates, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InFlipBooks, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, InWeather, "bool"),
    SCHEMA_LEAF(FilterCategoryDescriptor, StringID, "string"),
};

DataTypeElement kFilterCategoryDescriptorEntryRows[] = {
    SCHEMA_LEAF(FilterCategoryDescriptorEntry, FilterCategory, "string"),
};

DataTypeElement kVector2DRows[] = {
    SCHEMA_LEAF(Vector2D, X, "float"),
    SCHEMA_LEAF(Vector2D, Y, "float"),
};

// The kind is checked against the array's item type, not the array itself: the items must be
// StoredString to pass as "string".
DataTypeElement kShaderCoreGenesisRows[] = {
    SCHEMA_LEAF_ARRAY(ShaderCoreGenesis, AnimationNames, "string"),
};

// SCHEMA_RECORD reads the record's type name from the member's declaration, so retyping
// AssetClient changes its row as well.
DataTypeElement kTextureDescriptorRows[] = {
    SCHEMA_RECORD(TextureDescriptor, AssetClient),
    SCHEMA_LEAF(TextureDescriptor, TextureName, "filename"),
};

DataTypeElement kDobThumbnailListEntryRows[] = {
    SCHEMA_LEAF(DobThumbnailListEntry, Filename, "filename"),
};

DataTypeElement kDobThumbnailListRows[] = {
    SCHEMA_ARRAY(DobThumbnailList, Thumbnails),
};

}  // namespace

// The 52 bytes are eleven 32-bit flags, 44 bytes, plus an 8-byte StoredString. A member added to
// the struct needs both a new row and a new size here.
DataTypeInfo gFilterCategoryDescriptorType =
    DefineDataType<FilterCategoryDescriptor>("FilterCategoryDescriptor", 52, kFilterCategoryDescriptorRows);
DataTypeInfo gFilterCategoryDescriptorEntryType = DefineDataType<FilterCategoryDescriptorEntry>(
    "FilterCategoryDescriptorEntry", 8, kFilterCategoryDescriptorEntryRows);
DataTypeInfo gVector2DType = DefineDataType<Vector2D>("Vector2D", 8, kVector2DRows);
DataTypeInfo gShaderCoreGenesisType =
    DefineDataType<ShaderCoreGenesis>("ShaderCoreGenesis", 8, kShaderCoreGenesisRows);
// TextureName takes 8 of the 28 bytes and the embedded AssetClient the other 20, so growth in that
// record changes this size too.
DataTypeInfo gTextureDescriptorType =
    DefineDataType<TextureDescriptor>("TextureDescriptor", 28, kTextureDescriptorRows);
DataTypeInfo gDobThumbnailListEntryType =
    DefineDataType<DobThumbnailListEntry>("DobThumbnailListEntry", 8, kDobThumbnailListEntryRows);
// The size stays 8 however many thumbnails a list holds, because the items of a variable array lie
// outside the struct.
DataTypeInfo gDobThumbnailListType =
    DefineDataType<DobThumbnailList>("DobThumbnailList", 8, kDobThumbnailListRows);

}  // namespace datamodel
