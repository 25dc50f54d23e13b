// Builds DaRe data resources from a readable description.
//
// The description is a list of whitespace-separated tokens; '#' starts a
// comment to the end of the line and texts are written in double quotes:
//
//   version 4                      # optional (default 4): older files say 3
//   id 12                          # optional
//   type Vector_3D current         # describe a type as registered now
//   type Holder size 24 {          # or spell out a layout (an older one)
//     Name   string 0
//     Points Vector_3D 8 var       # variable array: address, count at +4
//     Flags  int 16 bits 3 4       # 3 bits from bit 4 of the word at 16
//     Small  U8 20 count 4         # fixed array
//   }
//   omit DataObject                # leave a type undescribed (for tests)
//   object Thing Holder {
//     Name "abc"
//     Points [ { X 1.5 Y 2 } { Z -1 } ]
//     Flags 5
//     Small [ 1 2 3 4 ]
//   }
//
// A type that objects or elements use and that the description does not
// spell out is described with its registered layout; `DataObject` is always
// described unless omitted. Fields left out are zero; a text may be `null`.
// Values of `reference` and `container` fields are written as given.
//
// The block: header, type descriptions, element tables, the object table,
// then records, arrays and texts as they are met. Not thread-safe (it reads
// the data model's registry); call `datamodel::BindDataTypes` first.
#ifndef ZANVIL_TOOLS_DARE_WRITER_DARE_WRITER_H_
#define ZANVIL_TOOLS_DARE_WRITER_DARE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace dare_writer {

bool BuildDare(const std::string& description, std::vector<uint8_t>* block, std::string* error);

}  // namespace dare_writer

#endif  // ZANVIL_TOOLS_DARE_WRITER_DARE_WRITER_H_
