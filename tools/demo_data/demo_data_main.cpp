// Builds the demo data: reads data/demo/ and writes the game's archives into
// the output folder. data.big holds "Game.cfg" and the stream files: the
// global stream "Game.str" (the global string table and the product-variant
// text), one localised text stream "Game/Localised/<code>.str" per language
// the shader stream "Shaders.str" (the shader string table), the levels'
// puzzle table "Levels/PuzzleHashes.tbl", one level
// stream "Levels/<LevelName>.str" per level of the level table (its data
// resource, the ramp's collision outline when it places the ramp, and what
// drawing it needs: every model the templates name, their texture, the
// theme's sky and colour table) and one "Levels/<LevelName>/<code>.str" per
// level and language (the level's name), each with its two (empty)
// companions; the other archives of the game's set hold a small manifest
// each, and movies.big also the intro movie. The interface movies' contracts and the
// scripted players' input scripts (input/*.txt) go beside the archives, and
// the sound package SOUND/Zanvil.pck with the first sound bank "Init.bnk";
// the banks of sound/banks.txt are loose files in data.big (as are the
// pictures of the items a puzzle's results show unlocked), and the levels
// carry the event table that names each sound's bank.
//
// usage: demo_data SOURCE_DIR OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/text/name_hash.h"
#include "gameplay/levels/level_puzzles.h"
#include "platform/d3d9/shader_programs.h"
#include "tools/anim_writer/anim_writer.h"
#include "tools/bigpack/big_writer.h"
#include "tools/dare_writer/dare_writer.h"
#include "tools/demo_data/demo_levels.h"
#include "tools/demo_data/demo_scene.h"
#include "tools/demo_data/tx_writer.h"
#include "tools/demo_movie/demo_movie.h"
#include "tools/engine_image/image_writer.h"
#include "tools/fpm8_writer/fpm8_writer.h"
#include "tools/oef_writer/oef_writer.h"
#include "tools/soundpack/soundpack_writer.h"
#include "tools/streamfile/stream_writer.h"
#include "tools/wiskel_writer/wiskel_writer.h"

namespace fs = std::filesystem;

namespace {

bool ReadText(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }


// "KEY=text" lines; '#' starts a comment line.
// The keys of a table's source, in order (empty when it cannot be read).
std::vector<std::string> TableKeys(const fs::path& path) {
  std::string text;
  std::vector<std::string> keys;
  if (!ReadText(path, &text)) return keys;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals != std::string::npos && equals != 0) keys.push_back(line.substr(0, equals));
  }
  return keys;
}

// Every language the demo offers draws every text the game draws: a
// language's table lacking a key of the US English table would show the
// player the key itself.
bool CheckTableComplete(const fs::path& path, const fs::path& reference) {
  const std::vector<std::string> keys = TableKeys(path);
  std::string missing;
  int count = 0;
  for (const std::string& key : TableKeys(reference)) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    if (count++ < 8) missing += (missing.empty() ? "" : ", ") + key;
  }
  if (count == 0) return true;
  std::fprintf(stderr, "demo_data: %s lacks %d text(s) of %s: %s%s\n", path.c_str(), count,
               reference.filename().c_str(), missing.c_str(), count > 8 ? ", ..." : "");
  return false;
}

bool BuildTableFromSource(const fs::path& path, std::vector<uint8_t>* image) {
  std::string text;
  if (!ReadText(path, &text)) return false;
  std::vector<std::pair<std::string, std::u16string>> entries;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    std::u16string wide;
    if (equals == std::string::npos || equals == 0 ||
        !demo_data::Utf8ToUtf16(line.substr(equals + 1), &wide)) {
      std::fprintf(stderr, "demo_data: %s:%d: expected KEY=text in UTF-8\n", path.c_str(), number);
      return false;
    }
    entries.emplace_back(line.substr(0, equals), wide);
  }
  *image = demo_data::BuildStringTable(entries);
  return true;
}

// "SKUKEY value", "SKUCODE value", "LANGUAGE:code" lines.
bool BuildSkuFromSource(const fs::path& path, std::vector<uint8_t>* sku) {
  std::string text;
  if (!ReadText(path, &text)) return false;
  std::string key;
  std::string code;
  std::vector<std::string> languages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("SKUKEY ", 0) == 0) key = line.substr(7);
    if (line.rfind("SKUCODE ", 0) == 0) code = line.substr(8);
    if (line.rfind("LANGUAGE:", 0) == 0) languages.push_back(line.substr(9));
  }
  *sku = demo_data::BuildSkuText(key, code, languages);
  return true;
}

bool WriteArchive(const fs::path& path, const std::vector<bigpack::Member>& members) {
  std::string error;
  bigpack::Options options;
  std::vector<uint8_t> bytes = bigpack::BuildArchive(members, options, &error);
  if (bytes.empty()) {
    std::fprintf(stderr, "demo_data: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The intro movie: two seconds of moving test pictures at 30 frames a
// second, a key frame each second, with a gliding tone and subtitles, in the
// game's own chunked movie format under the intro's name.
std::vector<uint8_t> IntroMovie() { return demo_movie::MakeMovie(demo_movie::Options()); }

}  // namespace

namespace {

// The bells' switch container: each of the dynamic music's 48 note names
// ("note_pitch" states "C1" .. "B4") rings its own pitch, C1 at middle C and
// a semitone a name, so the notes the music bends are heard as they are.
std::string DemoBellNotes() {
  static const char* const kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  std::string lines;
  for (int i = 0; i < 48; ++i) {
    const long hz = std::lround(261.63 * std::pow(2.0, i / 12.0));
    lines += "tone Play_DemoBells " + std::to_string(hz) + " 200 note_pitch " + kNames[i % 12] +
             std::to_string(i / 12 + 1) + "\n";
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_data SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path out = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);

  std::vector<bigpack::Member> data;
  std::string config;
  if (!ReadText(source / "Game.cfg", &config)) {
    std::fprintf(stderr, "demo_data: %s/Game.cfg missing\n", source.c_str());
    return 1;
  }
  data.push_back({"Game.cfg", Bytes(config)});

  std::vector<uint8_t> sku;
  if (!BuildSkuFromSource(source / "sku.txt", &sku)) {
    std::fprintf(stderr, "demo_data: %s/sku.txt missing\n", source.c_str());
    return 1;
  }
  const uint32_t tx = HashNameNoCase("TX");
  // strings/game.txt goes into the global stream with the variant, every
  // other strings/<code>.txt into its language's text stream. The shader
  // stream carries no texts: the four string-table slots are the game's
  // two global tables, the language's and the current level's.
  std::vector<fs::path> tables;
  for (const fs::directory_entry& entry : fs::directory_iterator(source / "strings")) {
    if (entry.path().extension() == ".txt") tables.push_back(entry.path());
  }
  std::sort(tables.begin(), tables.end());
  // strings/zanvil_pc.txt, the interface's own texts (the loading screen's
  // hints), rides in the global stream beside the game's table.
  std::vector<uint8_t> interfaceTable;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (it->stem() != "zanvil_pc") continue;
    if (!BuildTableFromSource(*it, &interfaceTable)) return 1;
    tables.erase(it);
    break;
  }
  const std::vector<uint8_t> companion = streamfile::BuildStreamFile({});
  auto addStream = [&](const std::string& path, const std::vector<streamfile::Asset>& assets) {
    std::string error;
    std::vector<uint8_t> bytes = streamfile::BuildStreamFile(assets, &error);
    if (bytes.empty()) {
      std::fprintf(stderr, "demo_data: %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    data.push_back({path, bytes});
    data.push_back({path + ".ffs", companion});
    data.push_back({path + ".shd", companion});
    return true;
  };
  std::vector<std::string> languages;
  for (const fs::path& table : tables) {
    std::vector<uint8_t> image;
    if (!BuildTableFromSource(table, &image)) return 1;
    const std::string stem = table.stem().string();
    bool ok = true;
    if (stem == "game") {
      std::vector<streamfile::Asset> assets = {{"Game\\game.tx", tx, image},
                                               {"zanvil.sku", HashNameNoCase("SKU"), sku}};
      if (!interfaceTable.empty()) assets.push_back({"Game\\zanvil_pc.tx", tx, interfaceTable});
      ok = addStream("Game.str", assets);
    } else {
      if (!CheckTableComplete(table, source / "strings" / "EN-US.txt")) return 1;
      languages.push_back(stem);
      ok = addStream("Game/Localised/" + stem + ".str", {{"Game\\Localised\\" + stem + ".tx", tx, image}});
    }
    if (!ok) return 1;
  }
  {
    // The shader stream also carries the demo texture, an engine image the
    // renderer requests at start (the fan's, under the animated material).
    // And the pixel shaders the full-screen colour look-up and the shadow
    // casters name, in the code the rendering stand-in runs.
    const auto clut = platform::d3d9::MakeProgramCode(true, platform::d3d9::kProgramColourLookUp, 0);
    const auto shadowId = platform::d3d9::MakeProgramCode(true, platform::d3d9::kProgramShadowId, 0);
    std::vector<streamfile::Asset> shaders = {
        {std::string("Textures\\") + demo_data::kMaterialTexture + ".tga", HashNameNoCase("TGA"),
         demo_data::MaterialTextureImage()},
        {"Textures\\object_highlight_box.tga", HashNameNoCase("TGA"), demo_data::HighlightBoxImage()},
        {"Textures\\object_highlight_locked.tga", HashNameNoCase("TGA"), demo_data::HighlightLockedImage()},
        {"Textures\\coverflowcall_icon.tga", HashNameNoCase("TGA"), demo_data::CoverflowCallIconImage()},
        {"Textures\\hook_point_icon.tga", HashNameNoCase("TGA"), demo_data::HookPointIconImage()},
        {"Textures\\ET_String_01.tga", HashNameNoCase("TGA"), demo_data::PlainWhiteImage()},
        {"Textures\\paint_brush_disc.tga", HashNameNoCase("TGA"), demo_data::PaintBrushDiscImage()},
        {std::string("Textures\\") + demo_data::kReskinTexture + ".tga", HashNameNoCase("TGA"),
         demo_data::ReskinCheckerImage()},
        {std::string("Textures\\") + demo_data::kReskinStripesTexture + ".tga", HashNameNoCase("TGA"),
         demo_data::ReskinStripesImage()},
        {"Textures\\ET_String_02.tga", HashNameNoCase("TGA"), demo_data::PlainWhiteImage()},
        {"Textures\\ET_PrimAxle_01.tga", HashNameNoCase("TGA"), demo_data::PlainWhiteImage()},
        {"Shaders\\shadertype_CLUT", HashNameNoCase("PSH"), {clut.begin(), clut.end()}},
        {"Shaders\\shadertype_shadow_id", HashNameNoCase("PSH"), {shadowId.begin(), shadowId.end()}}};
    for (auto& [name, picture] : demo_data::SheetImages())
      shaders.push_back({"Textures\\" + name + ".tga", HashNameNoCase("TGA"), std::move(picture)});
    for (auto& [name, picture] : demo_data::HubIconImages())
      shaders.push_back({"Textures\\" + name + ".tga", HashNameNoCase("TGA"), std::move(picture)});
    if (!addStream("Shaders.str", shaders)) return 1;
  }
  datamodel::AddObjectSchemaTypes();
  datamodel::AddContentDataTypes();
  datamodel::BindDataTypes();
  std::string levelError;
  const std::vector<uint8_t> rampOutline = demo_data::RampOutline();
  // The levels of the level table, all on one dictionary of templates.
  std::string dictionary;
  if (!ReadText(source / "level" / "dictionary.txt", &dictionary)) {
    std::fprintf(stderr, "demo_data: %s/level/dictionary.txt missing\n", source.c_str());
    return 1;
  }
  // The game's numbered sounds go into every level beside the templates.
  std::string sounds;
  if (!ReadText(source / "level" / "sounds.txt", &sounds)) {
    std::fprintf(stderr, "demo_data: %s/level/sounds.txt missing\n", source.c_str());
    return 1;
  }
  dictionary += "\n" + sounds;
  // The sound banks beside the first and the event table naming each
  // sound's bank, which every level carries too; the flag's wave motion
  // flaps with a sound of its own bank.
  std::string bankList, bankError;
  std::vector<soundpack::BankSource> banks;
  if (!ReadText(source / "sound" / "banks.txt", &bankList) ||
      !soundpack::ReadBankList(bankList, &banks, &bankError) || banks.empty() ||
      banks.front().fileName != "Init.bnk") {
    std::fprintf(stderr, "demo_data: %s/sound/banks.txt: %s\n", source.c_str(),
                 bankError.empty() ? "missing, or its first bank is not Init.bnk" : bankError.c_str());
    return 1;
  }
  dictionary += "\n" + soundpack::EventTableText("SoundBankEvents", banks);
  // The flag's cloth flaps audibly as its wave swings through (several keys,
  // so the fixed step's one-thirtieth windows catch some of them whatever
  // the wave's start).
  dictionary +=
      "object FlagMotions DobMotionBank { ModelName \"flag\" Motions [ { MotionName \"wave\" Entries [ {\n"
      "  MotionFile \"wave\" Wwise [ { EventName \"Flag_Wave\" KeyFrames [ { KeyFrameTime 0.1 } { KeyFrameTime 0.5 }"
      " { KeyFrameTime 0.9 } { KeyFrameTime 1.3 } ] } ] } ] } "
      "] }\n";
  // The models the templates name, with the texture of their materials and
  // the theme's sky and colour table: the same in every level stream.
  const anim_writer::Skeleton flagSkeleton = anim_writer::DemoFlagSkeleton(HashNameNoCase("flag"));
  std::vector<streamfile::Asset> scene;
  // Each template a player can place has its coverflow thumbnail, a picture
  // of its model ("BigFile/<template>.Thumbnail", loaded by name).
  std::vector<std::pair<std::string, std::string>> placeable;  // template, model
  for (size_t at = dictionary.find("object "); at != std::string::npos; at = dictionary.find("\nobject ", at + 1)) {
    const size_t start = dictionary[at] == '\n' ? at + 1 : at;
    const size_t end = dictionary.find("\nobject ", start + 1);
    const std::string body = dictionary.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::istringstream words(body);
    std::string keyword, name, type;
    if (!(words >> keyword >> name >> type) || type != "GameObjectDictionaryEntry") continue;
    const size_t mesh = body.find("MeshName \"");
    if (body.find("CanBePlaced 1") == std::string::npos || mesh == std::string::npos) continue;
    const size_t from = mesh + 10;
    placeable.emplace_back(name, body.substr(from, body.find('"', from) - from));
  }
  for (const demo_data::DemoModel& m : demo_data::DemoModels(flagSkeleton.boneNames)) {
    for (const auto& [entry, model] : placeable) {
      if (model != m.name) continue;
      std::vector<uint8_t> thumbnail = demo_data::ModelThumbnailJpeg(m.model, 96, 60);
      if (!thumbnail.empty()) data.push_back({"BigFile/" + entry + ".Thumbnail", std::move(thumbnail)});
    }
    fpm8::File file = fpm8::WriteLit(m.model);
    if (file.bytes.empty()) {
      std::fprintf(stderr, "demo_data: model %s does not fit a model file\n", m.name.c_str());
      return 1;
    }
    scene.push_back({"Models\\" + m.name, HashNameNoCase("QV3"), std::move(file.bytes)});
  }
  scene.push_back({std::string("Textures\\") + demo_data::kModelTexture + ".tga", HashNameNoCase("TGA"),
                   demo_data::ModelTextureImage()});
  scene.push_back({std::string("Textures\\") + demo_data::kSparkTexture + ".tga", HashNameNoCase("TGA"),
                   demo_data::SparkImage()});
  // The themes' skies and colour tables are loose files of their own, not
  // in the level streams: a flip book switched away from gives them back and
  // they unload, and switching to it again (or a reset restoring it) reads
  // them again. No two themes share one, as a switch waits for the old
  // theme's to go. (Their placed effects come with the level streams, whose
  // blocks stay with the level.)
  const std::pair<std::string, std::vector<uint8_t>> loose[] = {
      {std::string(demo_data::kSkyTexture) + ".TGA", demo_data::SkyImage()},
      {std::string(demo_data::kDuskSkyTexture) + ".TGA", demo_data::DuskSkyImage()},
      {std::string(demo_data::kClutName) + ".FullScreenCLUT", demo_data::NeutralClut()},
      {std::string(demo_data::kDuskClutName) + ".FullScreenCLUT", demo_data::NeutralClut()}};
  for (const auto& [name, bytes] : loose) data.push_back({"BigFile/" + name, bytes});
  // The unlocked items' pictures stream in by name when the results show them.
  for (const demo_data::RgbPicture& picture : demo_data::UnlockThumbnails())
    data.push_back({"BigFile/" + picture.name + ".Thumbnail", demo_data::Jpeg(picture)});
  const std::vector<demo_data::DemoLevel> demoLevels = demo_data::DemoLevels(dictionary);
  // Which puzzle of which level a gallery entry is, and what its search
  // asks for, come from the levels' own puzzle lists.
  data.push_back({kLevelPuzzleTableFile, demo_data::LevelPuzzleTable(demoLevels)});
  for (const demo_data::DemoLevel& demo : demoLevels) {
    std::vector<uint8_t> block;
    if (!level_writer::Build(demo.level, &block, &levelError)) {
      std::fprintf(stderr, "demo_data: level %s: %s\n", demo.name.c_str(), levelError.c_str());
      return 1;
    }
    std::vector<streamfile::Asset> assets = {
        {demo_data::LevelResourceName(demo.name), HashNameNoCase("DaRe"), block}};
    if (demo.usesRampOutline)
      assets.push_back({demo_data::kRampOutlineName, HashNameNoCase("GOC"), rampOutline});
    // The yard's puzzle unlocks the walker, so a player may place it there too.
    if (demo.name == demo_data::kMagnetLevel || demo.name == "Theme_Park") {
      for (auto& [name, mesh] : demo_data::MagnetPickingMeshes())
        assets.push_back({name, HashNameNoCase("COL"), std::move(mesh)});
      auto [walkerName, walkerMesh] = demo_data::WalkerLowMesh();
      assets.push_back({walkerName, HashNameNoCase("GOC3D"), std::move(walkerMesh)});
    }
    if (demo.name == "Gothic") {
      assets.push_back({std::string("Textures\\") + demo_data::kFogTexture + ".tga", HashNameNoCase("TGA"),
                        demo_data::FogImage()});
    }
    if (demo.name == demo_data::kRailingLevel) {
      auto [name, mesh] = demo_data::RailingPickingMesh();
      assets.push_back({name, HashNameNoCase("COL"), std::move(mesh)});
      auto [awning, awningMesh] = demo_data::AwningPickingMesh();
      assets.push_back({awning, HashNameNoCase("COL"), std::move(awningMesh)});
    }
    // Every level carries the fountain its theme places, the one of the
    // fountains weather, the draught the fan shows while it blows and the
    // sparkles over a puzzle's results.
    assets.push_back({std::string("Effects\\") + demo_data::kDemoEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoEffect())});
    assets.push_back({std::string("Effects\\") + demo_data::kFountainsEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoEffect())});
    assets.push_back({std::string("Effects\\") + demo_data::kFanEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoFanDraught())});
    assets.push_back({std::string("Effects\\") + demo_data::kCogSparklesEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoCogSparkles())});
    if (demo.name == demo_data::kMagnetLevel) {
      assets.push_back({std::string("Effects\\") + demo_data::kDaisySprayEffect, HashNameNoCase("OEF"),
                        oef_writer::Write(oef_writer::DemoDaisySpray())});
      // The creative chain's burst of a completed link, the trail of the
      // spark flying on and the beam over the current link.
      assets.push_back({std::string("Effects\\") + demo_data::kChainBurstEffect, HashNameNoCase("OEF"),
                        oef_writer::Write(oef_writer::DemoFireworks())});
      assets.push_back({std::string("Effects\\") + demo_data::kChainTrailEffect, HashNameNoCase("OEF"),
                        oef_writer::Write(oef_writer::DemoSparkCog())});
      assets.push_back({std::string("Effects\\") + demo_data::kChainBeamEffect, HashNameNoCase("OEF"),
                        oef_writer::Write(oef_writer::DemoFountain())});
      // The soft sheet's ripple and the bind group that plays it on the
      // sheet, as its descriptor names them.
      assets.push_back({"Materials\\SheetRipple", HashNameNoCase("WKR"),
                        wiskel_writer::WriteMaterial(wiskel_writer::SheetRipple())});
      assets.push_back({"Materials\\SoftSheet", HashNameNoCase("WKB"),
                        wiskel_writer::WriteGroup(wiskel_writer::SheetGroup())});
    }
    // The goal pad's glow while a timed contact holds, the teleporter's beam.
    assets.push_back({std::string("Effects\\") + demo_data::kTimedContactEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoTimedGlow())});
    assets.push_back({std::string("Effects\\") + demo_data::kTeleportBeamEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoTeleportBeam())});
    assets.push_back({std::string("Effects\\") + demo_data::kBoltGlowEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoBoltGlow())});
    // The score's burst over an object that earned a bonus.
    assets.push_back({std::string("Effects\\") + demo_data::kScoreBurstEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoFireworks())});
    // The welcome's fireworks may go off in whichever level a new player
    // enters first; the spark cogs are loaded at every game start.
    assets.push_back({std::string("Effects\\") + demo_data::kFireworksEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoFireworks())});
    assets.push_back({std::string("Effects\\") + demo_data::kSparkCogEffect, HashNameNoCase("OEF"),
                      oef_writer::Write(oef_writer::DemoSparkCog())});
    // And the flag's skeleton and motions, under the hash of its mesh name.
    assets.push_back({"Anims\\flag", HashNameNoCase("JCB"), anim_writer::WriteSkeleton(flagSkeleton)});
    assets.push_back({"Anims\\flag", HashNameNoCase("WNK"),
                      anim_writer::WriteBank(anim_writer::DemoFlagBank(HashNameNoCase("flag")))});
    assets.insert(assets.end(), scene.begin(), scene.end());
    // And the animated material shown on the demo texture, with its bind group.
    assets.push_back({"Materials\\ZanvilGlow", HashNameNoCase("WKR"),
                      wiskel_writer::WriteMaterial(wiskel_writer::DemoGlow())});
    assets.push_back({"Materials\\ZanvilDemo", HashNameNoCase("WKB"),
                      wiskel_writer::WriteGroup(wiskel_writer::DemoGroup())});
    if (!addStream(demo_data::LevelStreamPath(demo.name), assets)) return 1;
    // The level's own texts in each language, which the game streams in
    // beside the level: the level's name, as the level table spells it.
    std::string title = demo.name;
    std::replace(title.begin(), title.end(), '_', ' ');
    const std::vector<std::pair<std::string, std::u16string>> texts = {
        {"LEVEL_NAME", std::u16string(title.begin(), title.end())}};
    const std::vector<uint8_t> names = demo_data::BuildStringTable(texts);
    for (const std::string& language : languages) {
      if (!addStream("Levels/" + demo.name + "/" + language + ".str",
                     {{"Levels\\" + demo.name + "\\" + language + ".tx", tx, names}}))
        return 1;
    }
  }
  // Every bank of the list is also a loose file the game loads by the name
  // the event table gives (the first one again, which the engine then
  // already holds).
  for (const soundpack::BankSource& bank : banks) {
    const std::string id = bank.fileName.substr(0, bank.fileName.find('.'));
    std::string text = "demo sound bank " + id + "\n" + bank.lines;
    // The padding is one blank line, which the engine's reading passes over.
    if (text.size() + 4 < bank.paddedSize) text.append(bank.paddedSize - 4 - text.size(), ' ');
    data.push_back({"BigFile/" + bank.fileName + ".AUDIO_WWISE_SOUNDBANK",
                    soundpack::BuildBank(id, std::vector<uint8_t>(text.begin(), text.end()))});
  }
  if (!WriteArchive(out / "data.big", data)) return 1;

  for (const auto& [folder, extension] : {std::pair{"movies", ".contract"}, std::pair{"input", ".txt"}}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(source / folder)) {
      if (entry.path().extension() != extension) continue;
      fs::copy_file(entry.path(), out / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::fprintf(stderr, "demo_data: cannot copy %s: %s\n", entry.path().c_str(), ec.message().c_str());
        return 1;
      }
    }
  }

  // The sound engine's banks are opaque here: the bank's id and a line
  // that names it.
  soundpack::PackageSpec sound;
  sound.blockSize = 2048;
  // The bank's tone lines make the interface's click, the welcome's sounds
  // and the lantern's placement sound heard in the sound sink.
  const std::string initBank =
      "demo sound bank Init\ntone GUI_Select 880 150\ntone GUI_welcome 660 300\ntone GUI_Firework 220 400\n"
      // The magnet level's music: a beat of 120 a minute, four to the bar,
      // heard only through the dynamic music's bells.
      "tempo Music_Demo 120 4\ntempo Music_Slow 60 3\ntone Play_DemoBells 523 200\n" +
      DemoBellNotes() +
      // Every level's music: soft triads, a bar on each root, under the
      // game's sounds until the level stops it. The magnet level's two keep
      // to the beat its bells ring on, low, so the bells stand out over them.
      "music Music_Yard 96 4 196 147 165 131\nmusic Music_Demo 120 4 131 98\nmusic Music_Slow 60 3 110 131\n"
      // Each sound the game raises: building, play, the coverflow, hits.
      "chord object_placed 120 392 494 587\nchord play_start 250 523 659 784\nchord play_stop 250 392 330 "
      "262\n"
      "tone object_mode_enter 660 80\ntone object_mode_leave 440 80\n"
      "chord coverflow_show 100 587 698\nchord coverflow_hide 100 440 659\n"
      "chord coverflow_choice 120 698 1047 1397\n"
      "tone collision_game_event 150 60\ntone ball_hit 196 90\ntone crate_hit 110 90\n"
      // The loading screen's opening and closing chords.
      "chord level_load_screen_start 400 262 330 392\nchord level_load_screen_stop 300 392 494 587\n"
      // The brush's ticks are short: its bells are its sound.
      "tone Play_PaintStart 1480 15\ntone Play_PaintStop 1245 15\ntone Play_PaintTurn 1661 10\n"
      "tone Play_EraseStart 370 100\ntone Play_EraseStop 277 100\n"
      // The interface's own sounds.
      "tone GUI_button_enlarge 1175 50\nchord GUI_level_button_press 150 659 988\ntone menu_block 110 200\n"
      "chord GUI_level_unlock 600 523 659 784 1047\nchord GUI_spark_info_snapshot_select 200 1047 1319 1568\n"
      "tone GUI_hint_info_select 988 80\ntone GUI_music_volume_beep_start 1000 100\n"
      "tone GUI_sfx_volume_beep_start 784 100\ntone Ding 1568 150\n" +
      // And the bank list's lines for it: the score and result sounds.
      banks.front().lines;
  sound.banks.push_back(
      {soundpack::FileIdOf("Init"), 0,
       soundpack::BuildBank("Init", std::vector<uint8_t>(initBank.begin(), initBank.end()))});
  fs::create_directories(out / "SOUND", ec);
  const std::vector<uint8_t> package = soundpack::BuildPackage(sound);
  {
    std::ofstream pck(out / "SOUND" / "Zanvil.pck", std::ios::binary | std::ios::trunc);
    pck.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    if (!pck) {
      std::fprintf(stderr, "demo_data: cannot write %s/SOUND/Zanvil.pck\n", out.c_str());
      return 1;
    }
  }

  const char* others[] = {"data2.big", "data3.big",  "data4.big",   "data5.big",
                          "music.big", "movies.big", "movies2.big", "movies3.big"};
  for (const char* archive : others) {
    std::string manifest = std::string("demo archive ") + archive + "\n";
    std::vector<bigpack::Member> members = {{std::string("manifest/") + archive + ".txt", Bytes(manifest)}};
    if (std::string(archive) == "movies.big") members.push_back({"Movies/Neutral/Zanvil.vp6", IntroMovie()});
    if (!WriteArchive(out / archive, members)) return 1;
  }
  std::printf("demo_data: %zu members in data.big, %zu archives in %s\n", data.size(), std::size(others) + 1,
              out.c_str());
  return 0;
}
