// The neighbours that keep level state, as the level driver's unload, reset
// and reload reach them in the game program: the creative chains, the magnet
// mode's props and preview, the paint manager's acetates, stamps and tags,
// the HUD filter, the tutorial, the placement mode and its glue, the
// objects' materials, the theme, weather and music of the level resources,
// the level's stored creation and the front end's statistics redraw flag.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_LEVEL_SERVICES_LINK_H_
#define ZANVIL_BOOT_GAME_LEVEL_SERVICES_LINK_H_

class DriverLevelServices;

// The one instance the driver is given; it lives for the program.
DriverLevelServices* GameLevelServices();

#endif  // ZANVIL_BOOT_GAME_LEVEL_SERVICES_LINK_H_
