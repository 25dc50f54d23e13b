#include "paint/manager/painter_manager.h"

cPainterManager* cPainterManager::sInstance = nullptr;

cPainterManager::cPainterManager() { sInstance = this; }

cPainterManager::~cPainterManager() {
  if (sInstance == this) sInstance = nullptr;
}
