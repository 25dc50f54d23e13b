// The interface resource tables live with the movie manager; this name stays
// for the start-up code that builds them.
#ifndef ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_
#define ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_

#include "frontend/gfx/gfx_resource_tables.h"

#endif  // ZANVIL_FRONTEND_PRESENTATION_GFX_RESOURCE_TABLES_H_
