// A shared item as the rating, report and challenge screens name it: its
// locker type name ("Snapshot" or "QvPick"), content id and owner. What is
// asked of the item goes to the content store client (zanvil_locker.h),
// the one place that talks to the store about an item.
#ifndef ZANVIL_ONLINE_RATING_ONLINE_ITEM_H_
#define ZANVIL_ONLINE_RATING_ONLINE_ITEM_H_

#include <cstdint>
#include <cstring>

struct OnlineItemHandle {
  const char* lockerType = "Snapshot";
  int32_t contentId = 0;
  int64_t ownerId = 0;
};

// The content store client's locker type (1 "Snapshot", 2 "QvPick"); 0
// for any other name.
inline int32_t OnlineItemLockerType(const OnlineItemHandle& item) {
  if (item.lockerType == nullptr) return 0;
  if (std::strcmp(item.lockerType, "Snapshot") == 0) return 1;
  return std::strcmp(item.lockerType, "QvPick") == 0 ? 2 : 0;
}

#endif  // ZANVIL_ONLINE_RATING_ONLINE_ITEM_H_
