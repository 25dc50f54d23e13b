// Holds one public integer and hands it back through an accessor.
struct Helper {
  int mSeen;
  int Seen() { return mSeen; }
};
