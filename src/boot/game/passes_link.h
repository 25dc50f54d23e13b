// The renderer's lights, fog map, CPU-written textures and full-screen passes
// as modules of the game: they exist from static construction on, so the
// render framework runs their phases with its other modules (the passes
// draw in the main view). The console font finds its layer slot and
// releases its object through the render layers. Main thread only.
#ifndef ZANVIL_BOOT_GAME_PASSES_LINK_H_
#define ZANVIL_BOOT_GAME_PASSES_LINK_H_

namespace RFW {
class Lights;
class FadeRender;
class CLUTRender;
class FogMapRender;
}  // namespace RFW

// Static construction's step and its reverse.
void ConstructRenderPassModules();
void DestroyRenderPassModules();

// The game's modules (null before construction and after destruction).
RFW::Lights* GameLights();
RFW::FadeRender* GameFade();
RFW::CLUTRender* GameColourLookUp();
RFW::FogMapRender* GameFogMap();

// One summary line: model files loaded, refused and unloaded by streaming,
// props made, models, skins and shadow casters drawn, level lights made.
void PrintModelFileSummary();

#endif  // ZANVIL_BOOT_GAME_PASSES_LINK_H_
