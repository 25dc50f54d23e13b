// The Locker replies as the game receives them: the first byte picks the
// class, the rest is its body. Any body decodes or fails cleanly; a decoded
// item's parts are found by name, its attributes read into the game's
// content metadata, and the whole reply copies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "online/content/content_metadata.h"
#include "service/locker/locker_component.h"
#include "service/zevu2/zevu2.h"

namespace {

void Use(const Vexil::Locker::ContentInfo& info) {
  info.findSubContent("thumbnail");
  std::vector<MetadataAttribute> attributes;
  for (uint32_t i = 0; i < info.mAttributes.size(); ++i) {
    const Vexil::Locker::Attribute* a = info.mAttributes.at(i);
    attributes.push_back({a->mName.c_str(), a->mValue.c_str(), ""});
  }
  ContentMetadata record;
  ContentMetadataText::ReadAttributes(attributes, &record);
  Vexil::Locker::ContentInfo copy;
  info.copyInto(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace Vexil;
  if (size < 1 || size > 1 << 16) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  Zevu2Decoder decoder(true);
  const uint32_t length = static_cast<uint32_t>(body.size());
  switch (data[0] % 3) {
    case 0: {
      Locker::ListContentResponse reply;
      if (decoder.decode(reply, body.data(), length)) {
        for (uint32_t i = 0; i < reply.mContentInfo.size(); ++i) Use(*reply.mContentInfo.at(i));
      }
      break;
    }
    case 1: {
      Locker::CreateContentInfoResponse reply;
      if (decoder.decode(reply, body.data(), length)) Use(reply.mContentInfo);
      break;
    }
    default: {
      Locker::ConfirmationResponse reply;
      if (decoder.decode(reply, body.data(), length)) Use(reply.mContentInfo);
      break;
    }
  }
  return 0;
}
