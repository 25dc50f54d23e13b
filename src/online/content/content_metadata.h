// ContentMetadata to and from the content store's attributes: one attribute
// (or top-N filter) per set field with the field's text form, and back.
// Attribute names are found without regard to case; their values are read
// as the store sent them: texts are cut to 64 characters, numbers use the C
// library's decimal conversions, and texts outside a field's name table read
// as unset. ParseInt64 reads the content screens' numbers.
//
// Threading: main thread only. Bad input: attributes come from the network;
// nothing is written past a field, and a number that overflows is refused.
#ifndef ZANVIL_ONLINE_CONTENT_CONTENT_METADATA_H_
#define ZANVIL_ONLINE_CONTENT_CONTENT_METADATA_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "online/content/content_services.h"

// {name, value} as the store's attributes and filters carry them.
struct MetadataAttribute {
  std::string name;
  std::string value;
  std::string op;  // filters only
};

namespace ContentMetadataText {
// Appends one attribute per set field.
void WriteAttributes(const ContentMetadata& record, std::vector<MetadataAttribute>* out);
// The same, with each field's operator text.
void WriteFilters(const ContentMetadata& record, std::vector<MetadataAttribute>* out);
// Sets each field whose attribute is present; others keep their value.
void ReadAttributes(const std::vector<MetadataAttribute>& attributes, ContentMetadata* record);
// The first attribute named so (case-blind), or null.
const MetadataAttribute* FindAttribute(const std::vector<MetadataAttribute>& attributes, const char* name);
}  // namespace ContentMetadataText

// Reads a signed 64-bit number ("0x" hexadecimal or decimal with '-'): the
// position after the digits; the text unchanged for "" or no out; the start
// of the text when the value would overflow (the value read so far is
// stored); null for a null text.
const char* ParseInt64(const char* text, int64_t* out);

#endif  // ZANVIL_ONLINE_CONTENT_CONTENT_METADATA_H_
