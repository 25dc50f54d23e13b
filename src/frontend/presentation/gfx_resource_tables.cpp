/*
 * Publishes the latest-built tables object through sInstance until that object is destroyed.
 */
#include "frontend/presentation/gfx_resource_tables.h"

GFxResourceTables* GFxResourceTables::sInstance = nullptr;

GFxResourceTables::GFxResourceTables() { sInstance = this; }

GFxResourceTables::~GFxResourceTables() {
  if (sInstance == this) sInstance = nullptr;
}
