/*
 * Turns plain level values into description text and passes that text to dare_writer to be built
 * into a block. Describe walks the level and joins one text per light, theme, shadow region and
 * layout. Each record's builder fills its own Out and returns a string, so nested lists such as a
 * layout's puzzles are finished first and then inserted whole with Raw. Empty texts and false
 * flags are left out of the output, while numbers are written even when zero. Nothing is kept
 * between calls.
 */
#include "tools/level_writer/level_writer.h"

#include <cstdio>

#include "tools/dare_writer/dare_writer.h"

namespace level_writer {

namespace {

// Collects description text token by token. Each method puts a space before what it adds, so calls
// can follow one another without separators and the result begins with a space. Braces and
// brackets are not tracked: the calling builder must close what it opens.
class Out {
 public:
  // `Name "text"`; nothing for an empty text, which the data reads as none.
  void Text(const char* field, const std::string& text) {
    if (text.empty()) return;
    text_ += ' ';
    text_ += field;
    text_ += " \"";
    for (char c : text) {
      // Quotes and backslashes inside the text get a backslash, or the text would end early: Quay
      // "7" is written as "Quay \"7\"".
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  void Float(const char* field, float value) {
    char number[32];
    // Nine significant digits are enough to tell any two finite floats apart, so 0.1f goes out as
    // 0.100000001 and reads back as the same value. A long case such as -1.17549435e-38 takes 15
    // characters, well inside the buffer.
    std::snprintf(number, sizeof(number), "%.9g", static_cast<double>(value));
    Raw(field, number);
  }
  void Int(const char* field, int32_t value) { Raw(field, std::to_string(value)); }
  // False leaves the field out altogether instead of writing 0, so the reader must take a missing
  // flag as false.
  void Bool(const char* field, bool value) {
    if (value) Raw(field, "1");
  }
  // The value goes in without quotes or escapes, so it must already be valid description text: a
  // number, or a finished list or record.
  void Raw(const char* field, const std::string& value) {
    text_ += ' ';
    text_ += field;
    text_ += ' ';
    text_ += value;
  }
  void Append(const std::string& text) {
    text_ += ' ';
    text_ += text;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Used for both a layout's objects and a puzzle's objects, so a field added here appears in both.
std::string InstanceText(const Instance& in) {
  Out o;
  o.Append("{");
  o.Append("ObjectPosition {");
  o.Float("X", in.x);
  o.Float("Y", in.y);
  o.Append("}");
  o.Text("ObjectInstanceName", in.instanceName);
  o.Text("ObjectDefinitionName", in.definitionName);
  o.Float("ObjectOrientation", in.orientation);
  o.Bool("ObjectXFlip", in.xFlip);
  o.Bool("KeyObject", in.keyObject);
  o.Bool("DontCameraTrack", in.dontCameraTrack);
  o.Bool("FailIfFallsOut", in.failIfFallsOut);
  o.Text("AttachHookToObject", in.attachHookToObject);
  o.Append("}");
  return o.str();
}

// No instances gives "[ ]", so the list field that takes this text still has a value.
std::string InstancesText(const std::vector<Instance>& instances) {
  std::string text = "[";
  for (const Instance& in : instances) text += "\n     " + InstanceText(in);
  return text + " ]";
}

std::string ObjectiveText(const Objective& ob) {
  Out o;
  o.Append("{ ObjectList [");
  // Each name sits in a record of its own. An empty name still yields "{ }", which keeps the
  // number of entries equal to the vector's size.
  for (const std::string& name : ob.objectList) {
    o.Append("{");
    o.Text("ObjectName", name);
    o.Append("}");
  }
  o.Append("]");
  o.Int("ObjectiveType", ob.type);
  o.Text("ObjectA", ob.objectA);
  o.Text("ObjectB", ob.objectB);
  o.Float("Time", ob.time);
  o.Int("ObjectiveCondition", ob.condition);
  o.Bool("CategoriesIncludePlayerObjects", ob.categoriesIncludePlayerObjects);
  o.Int("Counter", ob.counter);
  o.Append("}");
  return o.str();
}

// Builds the four nested lists as separate strings before the scalar fields, each starting with
// "[" and closed with " ]" when it is handed to Raw.
std::string PuzzleText(const Puzzle& p) {
  Out o;
  o.Append("{");
  o.Raw("PuzzleObjects", InstancesText(p.objects));
  std::string objectives = "[";
  for (const Objective& ob : p.objectives) objectives += "\n     " + ObjectiveText(ob);
  o.Raw("PuzzleObjectives", objectives + " ]");
  std::string kits = "[";
  for (const std::vector<std::string>& kit : p.solutionKits) {
    // A fresh Out per kit keeps its text apart from the puzzle's. The kit {"Ball"} becomes {
    // SolutionKitObjects [ { ObjectDefinitionName "Ball" } ] }, and an empty definition name
    // leaves a bare { } in its place.
    Out k;
    k.Append("{ SolutionKitObjects [");
    for (const std::string& definition : kit) {
      k.Append("{");
      k.Text("ObjectDefinitionName", definition);
      k.Append("}");
    }
    k.Append("] }");
    kits += k.str();
  }
  o.Raw("PuzzleSolutionKits", kits + " ]");
  std::string regions = "[";
  for (const Region& r : p.placementRegions) {
    Out g;
    g.Append("{");
    g.Text("Name", r.name);
    g.Bool("BlocksPlacement", r.blocksPlacement);
    g.Float("minX", r.minX);
    g.Float("minY", r.minY);
    g.Float("maxX", r.maxX);
    g.Float("maxY", r.maxY);
    g.Append("}");
    regions += g.str();
  }
  o.Raw("PuzzlePlacementRegions", regions + " ]");
  o.Text("PuzzleName", p.name);
  o.Text("HALPuzzleDescriptionStringID", p.descriptionStringId);
  o.Bool("Hidden", p.hidden);
  o.Bool("IsContraptionPuzzle", p.isContraptionPuzzle);
  o.Bool("IsPickupPuzzle", p.isPickupPuzzle);
  o.Bool("CameraTrackAllUserObjects", p.cameraTrackAllUserObjects);
  o.Int("PostPreviewCameraDistanceIndex", p.postPreviewCameraDistanceIndex);
  o.Int("Par3SparkBoundary", p.par3SparkBoundary);
  o.Int("Par2SparkBoundary", p.par2SparkBoundary);
  o.Int("Mabbin3SparkBoundary", p.mabbin3SparkBoundary);
  o.Int("Mabbin2SparkBoundary", p.mabbin2SparkBoundary);
  o.Int("PuzzleObjectLimit", p.objectLimit);
  o.Int("SparksForVictory", p.sparksForVictory);
  // Inserted as written just before the closing brace, so it must hold complete fields with
  // balanced brackets.
  if (!p.extraFields.empty()) o.Append(p.extraFields);
  o.Append("}");
  return o.str();
}

std::string LayoutText(const Layout& l) {
  Out o;
  // The object name is written bare, without the quoting and escaping that LayoutName gets from
  // Text.
  o.Append("object " + l.objectName + " Layout {");
  o.Text("LayoutName", l.layoutName);
  o.Raw("LayoutObjects", InstancesText(l.objects));
  std::string puzzles = "[";
  for (const Puzzle& p : l.puzzles) puzzles += "\n    " + PuzzleText(p);
  o.Raw("LayoutPuzzles", puzzles + " ]");
  o.Int("PostPreviewCameraDistanceIndex", l.postPreviewCameraDistanceIndex);
  o.Float("CameraMoveXMin", l.cameraMoveXMin);
  o.Float("CameraMoveXMax", l.cameraMoveXMax);
  o.Float("CameraMoveYMin", l.cameraMoveYMin);
  o.Float("CameraMoveYMax", l.cameraMoveYMax);
  o.Float("ObjectFailXMin", l.objectFailXMin);
  o.Float("ObjectFailXMax", l.objectFailXMax);
  o.Float("ObjectFailYMin", l.objectFailYMin);
  o.Float("ObjectFailYMax", l.objectFailYMax);
  o.Float("ZanvilChainBackPlanePositionX", l.backPlaneX);
  o.Float("ZanvilChainBackPlanePositionY", l.backPlaneY);
  o.Float("ZanvilChainBackPlanePositionZ", l.backPlaneZ);
  o.Text("MusicSequence", l.musicSequence);
  o.Text("Theme", l.theme);
  o.Text("AmbienceStartEvent", l.ambienceStartEvent);
  o.Text("AmbienceStopEvent", l.ambienceStopEvent);
  o.Text("DefaultCreation", l.defaultCreation);
  if (!l.extraFields.empty()) o.Append(l.extraFields);
  o.Append("}\n");
  return o.str();
}

// Writes a nested X, Y, Z record. The array parameter is really a pointer, so the caller must
// supply at least three floats.
void Vector(Out& o, const std::string& field, const float v[3]) {
  o.Append(field + " {");
  o.Float("X", v[0]);
  o.Float("Y", v[1]);
  o.Float("Z", v[2]);
  o.Append("}");
}

// The fields of a light, inside its braces.
std::string LightFields(const Light& light) {
  // Shared by the level's own lights and the lights inside a theme. The callers add the braces,
  // and only Describe adds an object name, so neither belongs in this text.
  Out o;
  o.Append("Platforms { PC 1 }");
  const float position[3] = {light.x, light.y, light.z};
  Vector(o, "Position", position);
  o.Text("LightName", light.lightName);
  o.Int("Type", light.type);
  // Converted directly because Int takes a signed value: a colour with its top bit set would come
  // out negative. The default 0xFFFFFF is written as 16777215.
  o.Raw("Colour", std::to_string(light.colour));
  o.Float("Intensity", light.intensity);
  o.Float("Radius", light.radius);
  o.Float("FallOffStart", light.fallOffStart);
  o.Float("DirectionPitch", light.pitch);
  o.Float("DirectionYaw", light.yaw);
  o.Bool("LightAll", light.lightAll);
  o.Bool("LightPeople", light.lightPeople);
  o.Bool("LightCreature", light.lightCreature);
  o.Bool("LightProp", light.lightProp);
  o.Bool("ShadowCast", light.shadowCast);
  o.Float("ShadowLevel", light.shadowLevel);
  o.Int("Local", light.local);
  // A stored light holds no slot until the game gives it one.
  o.Int("LightHandle", -1);
  return o.str();
}

std::string ThemeText(const Theme& theme) {
  Out o;
  o.Append("object " + theme.objectName + " DobEnvironmentalTheme {");
  std::string lights = "[";
  for (const Light& light : theme.lights) lights += " {" + LightFields(light) + " }";
  o.Raw("Lights", lights + " ]");
  // A theme without effects leaves the whole field out, unlike Lights, which is written as "[ ]"
  // when empty.
  if (!theme.effects.empty()) {
    std::string effects = "[";
    for (const PlacedEffect& e : theme.effects) {
      Out fields;
      // Neutral tints: 128 is full intensity.
      fields.Raw("ParticleTint", "{ R 128 G 128 B 128 A 128 }");
      fields.Raw("PostProTint", "{ R 128 G 128 B 128 A 128 }");
      Vector(fields, "Position", e.position);
      fields.Text("OefName", e.oefName);
      fields.Float("BlendWeight", e.blendWeight);
      fields.Bool("On", e.on);
      fields.Float("Rotation", e.rotation);
      effects += " {" + fields.str() + " }";
    }
    o.Raw("OrviEffects", effects + " ]");
  }
  o.Text("ToolTipName", theme.toolTipName);
  o.Text("SkyTextureName", theme.skyTexture);
  o.Text("ClutFile", theme.clutFile);
  o.Float("ClutScreenBlend", theme.clutScreenBlend);
  o.Append("}\n");
  return o.str();
}

std::string ShadowRegionText(const ShadowRegion& r) {
  Out o;
  o.Append("object " + r.objectName + " DobShadowRegion {");
  // Writes the box and light camera values twice from the same source, first under the plain name
  // and then with the prefix, as in LightCamNear and NextGenLightCamNear. The fields after the
  // loop are written once.
  for (const char* prefix : {"", "NextGen"}) {
    Vector(o, std::string(prefix) + "Position", r.position);
    Vector(o, std::string(prefix) + "Extents", r.extents);
    // The joined name is a temporary that lives until the end of this statement, long enough
    // because Float copies it into the text.
    o.Float((std::string(prefix) + "LightCamHeight").c_str(), r.lightCamHeight);
    o.Float((std::string(prefix) + "LightCamNear").c_str(), r.lightCamNear);
    o.Float((std::string(prefix) + "LightCamFar").c_str(), r.lightCamFar);
  }
  o.Float("RotationAngle", r.rotationAngle);
  o.Int("ShadowTintRed", r.tint[0]);
  o.Int("ShadowTintGreen", r.tint[1]);
  o.Int("ShadowTintBlue", r.tint[2]);
  o.Bool("DisableShadow", r.disableShadow);
  o.Bool("EnableSkinShadows", r.skinShadows);
  o.Append("}\n");
  return o.str();
}

}  // namespace

Instance Place(const std::string& instanceName, const std::string& definitionName, float x, float y) {
  Instance in;
  in.instanceName = instanceName;
  in.definitionName = definitionName;
  in.x = x;
  in.y = y;
  return in;
}

// Returns a complete object with a leading space and a final newline, so entries can be joined
// directly. The name "Ball" with part "ball_body" and no flags gives: object Ball
// GameObjectDictionaryEntry { ObjectDescriptors [ { Name "ball_body" } ] }
std::string DictionaryEntry(const std::string& name, const std::string& flags, const std::string& partName) {
  Out o;
  o.Append("object " + name + " GameObjectDictionaryEntry { ObjectDescriptors [ {");
  o.Text("Name", partName.empty() ? name : partName);
  o.Append("} ]");
  if (!flags.empty()) o.Append(flags);
  o.Append("}\n");
  return o.str();
}

// Writes the id line first, then the extra objects, lights, themes, shadow regions and layouts,
// keeping the vector order within each group.
std::string Describe(const Level& level) {
  std::string text = "id " + std::to_string(level.id) + "\n";
  // Copied verbatim with no escaping. The newline added after it separates the last extra object
  // from what follows, even if the caller's text has no line end of its own.
  text += level.extraObjects;
  text += "\n";
  for (const Light& light : level.lights)
    text += " object " + light.objectName + " DobLight {" + LightFields(light) + " }\n";
  for (const Theme& theme : level.themes) text += ThemeText(theme);
  for (const ShadowRegion& region : level.shadowRegions) text += ShadowRegionText(region);
  for (const Layout& layout : level.layouts) text += LayoutText(layout);
  return text;
}

// Success and error text come straight from BuildDare. When a build fails, Describe on the same
// level shows the text that was given to it.
bool Build(const Level& level, std::vector<uint8_t>* block, std::string* error) {
  return dare_writer::BuildDare(Describe(level), block, error);
}

}  // namespace level_writer
