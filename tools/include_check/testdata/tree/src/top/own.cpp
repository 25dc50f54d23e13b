// Keeps two private integers, zero per object, and a shared name array.
class Own {
  int count_ = 0;
  int mCount = 0;
  static const char* mNames[4];
};
