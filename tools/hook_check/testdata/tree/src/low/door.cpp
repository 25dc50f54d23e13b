/*
 * Gives Squeak its empty default, which a host may override.
 */
#include "low/door.h"
void DoorHost::Squeak() {}
