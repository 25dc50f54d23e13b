/*
 * Holds one borrowed InputLink pointer; installing overwrites it and deletes nothing.
 */
#include "boot/startup/input_link.h"

namespace {
InputLink* g_link = nullptr;
}

void InstallInputLink(InputLink* link) { g_link = link; }
InputLink* GetInputLink() { return g_link; }
