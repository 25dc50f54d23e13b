#include "datamodel/schema_objects/schema_objects.h"

namespace datamodel {

void AddObjectSchemaTypes() {
  static DataTypeInfo* const kTypes[] = {
      &gFilterCategoryDescriptorType,
      &gFilterCategoryDescriptorEntryType,
      &gVector2DType,
      &gShaderCoreGenesisType,
      &gTextureDescriptorType,
      &gDobThumbnailListEntryType,
      &gDobThumbnailListType,
  };
  AddDataTypes(kTypes, sizeof(kTypes) / sizeof(kTypes[0]));
}

}  // namespace datamodel
