/*
 * Stands in for a Sink and ignores each Drain call.
 */
#include "low/door.h"
struct FakeSink : Sink {
  void Drain() override {}
};
