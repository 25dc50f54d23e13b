// Adapter enumeration, the display mode list and mode changes.
#include <algorithm>
#include <cmath>

#include "framework/settings/registry_settings.h"
#include "shadercore/device/device.h"
#include "shadercore/device/device_internal.h"

namespace ShaderCore {

using namespace internal;

namespace {

struct CandidateSize {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t step;
};

// The sizes offered whatever the desktop; the step spaces out the sizes
// the scan of the adapter's modes adds in between.
constexpr CandidateSize kCandidates[] = {
    {512, 384, 96}, {640, 480, 120}, {800, 600, 168}, {1024, 768, 168}, {1600, 1200, 168},
};
// Must equal the number of rows above, since the loops index the table up to this count.
constexpr int kCandidateCount = 5;
// The scan and the candidate rows stop adding here, leaving room for the
// desktop's own size.
constexpr int kListFillLimit = 10;
constexpr std::uint32_t kLimitedSide = 1280;

const std::uint32_t kEnumeratedFormats[] = {d3d9::kFormatX8R8G8B8, d3d9::kFormatR5G6B5,
                                            d3d9::kFormatX1R5G5B5};

// Orders modes by format value, highest first and compared as signed numbers, then by rising width
// and height. BuildDisplayModeList depends on sizes rising within a format, and every mode index
// is a position in this order.
bool CompareAdapterModes(const AdapterMode& a, const AdapterMode& b) {
  if (a.format != b.format) return static_cast<std::int32_t>(a.format) > static_cast<std::int32_t>(b.format);
  if (a.width != b.width) return a.width < b.width;
  return a.height < b.height;
}

// Reads the depth from the device record, so the answer changes when ApplyAdapterMode switches
// between 16 and 32 bits. With any other depth no mode matches.
bool IsModeOfColourDepth(const AdapterMode& mode) {
  std::int32_t depth = Dev().colourDepth;
  if (depth == 32) return mode.format == d3d9::kFormatX8R8G8B8 || mode.format == d3d9::kFormatA8R8G8B8;
  if (depth == 16) {
    return mode.format == d3d9::kFormatR5G6B5 || mode.format == d3d9::kFormatX1R5G5B5 ||
           mode.format == d3d9::kFormatA1R5G5B5;
  }
  return false;
}

// Returns null while the adapter index lies outside the list, as it does when no adapters are
// listed. The pointer goes into the adapter vector and must not be kept across a new enumeration.
const AdapterRecord* CurrentAdapter() {
  DeviceRecord& d = Dev();
  return AdapterIndex() < d.adapters.size() ? &d.adapters[AdapterIndex()] : nullptr;
}

// A full list or a size already present is silently ignored, so callers may offer the same size
// twice. New sizes go to the end, which keeps the indices of earlier entries.
void AddDisplayMode(std::uint32_t width, std::uint32_t height) {
  DeviceRecord& d = Dev();
  if (d.displayModeCount >= kMaxDisplayModes) return;
  for (int i = 0; i < d.displayModeCount; ++i) {
    if (d.displayModes[i].width == width && d.displayModes[i].height == height) return;
  }
  d.displayModes[d.displayModeCount++] = DisplayModeSize{width, height};
}

void SetScreenSize(std::uint32_t width, std::uint32_t height) {
  DeviceRecord& d = Dev();
  d.screenWidth = static_cast<std::int32_t>(width);
  d.screenHeight = static_cast<std::int32_t>(height);
  UpdateScreenAspect();
}

// Switches the running device to a full-screen mode given by its index in the adapter's sorted
// modes. It fills in the record and present parameters first, then resets the device. It returns
// the same index on success and -1 when there is no device, the index is out of range or the
// device refuses.
std::int32_t ApplyAdapterMode(int modeIndex) {
  DeviceRecord& d = Dev();
  const AdapterRecord* adapter = CurrentAdapter();
  if (d.device == nullptr || adapter == nullptr || modeIndex < 0 ||
      modeIndex >= static_cast<int>(adapter->modes.size())) {
    return -1;
  }
  const AdapterMode& mode = adapter->modes[modeIndex];
  // Copied whole before the edits below, because the second Reset needs the old parameters.
  const d3d9::PresentParameters previous = d.presentParameters;
  // A refused change goes back to the mode the device still runs, so that
  // the frame's surfaces are rebuilt to match its back buffer.
  const std::int32_t oldMode = d.modeIndex, oldDepth = d.colourDepth;
  const std::uint32_t oldDepthFormat = d.depthFormat, oldBackFormat = d.backBufferFormat;
  const std::int32_t oldWidth = d.screenWidth, oldHeight = d.screenHeight;
  d.modeIndex = modeIndex;
  bool wide = mode.format == d3d9::kFormatX8R8G8B8 || mode.format == d3d9::kFormatA8R8G8B8;
  d.colourDepth = wide ? 32 : 16;
  d.depthFormat = wide ? d3d9::kFormatD24S8 : d3d9::kFormatD16;
  // An X8R8G8B8 display mode gets a back buffer with an alpha channel; the other formats are used
  // as they are.
  d.backBufferFormat = wide && mode.format == d3d9::kFormatX8R8G8B8
                           ? static_cast<std::uint32_t>(d3d9::kFormatA8R8G8B8)
                           : mode.format;

  d3d9::PresentParameters& p = d.presentParameters;
  p.windowed = false;
  p.back_buffer_width = mode.width;
  p.back_buffer_height = mode.height;
  p.back_buffer_count = 1;
  p.swap_effect = d3d9::kSwapEffectDiscard;
  p.multisample_type = 0;
  p.multisample_quality = 0;
  p.back_buffer_format = d.backBufferFormat;
  p.enable_auto_depth_stencil = false;
  p.auto_depth_stencil_format = d.depthFormat;
  SetScreenSize(mode.width, mode.height);

  // Direct3D 9 refuses a Reset while default-pool resources are still alive, so they are released
  // first and rebuilt on both the success and the failure path.
  ReleaseDefaultPoolResources();
  if (d.device->Reset(&d.presentParameters) < 0) {
    d.presentParameters = previous;
    d.modeIndex = oldMode;
    d.colourDepth = oldDepth;
    d.depthFormat = oldDepthFormat;
    d.backBufferFormat = oldBackFormat;
    SetScreenSize(static_cast<std::uint32_t>(oldWidth), static_cast<std::uint32_t>(oldHeight));
    d.device->Reset(&d.presentParameters);
    RestoreDefaultPoolResources();
    return -1;
  }
  RestoreDefaultPoolResources();
  // Set only after the device has accepted the mode, so the failure path has no refresh rate to
  // put back.
  d.refreshRate = static_cast<float>(mode.refreshRate);
  if (UnderMacWrapper()) d.skipDrawFrames = 1;
  return modeIndex;
}

}  // namespace

namespace internal {

// Fills the adapter list once; later calls return 0 at the enumerated check. It returns
// kDeviceFailed when the Direct3D system object can't be created, and leaves the flag clear so
// that a later call tries again.
std::int32_t EnumerateAdapters() {
  DeviceRecord& d = Dev();
  if (d.enumerated) return 0;
  if (d.system == nullptr) d.system = d3d9::CreateSystem(d3d9::kSdkVersion);
  if (d.system == nullptr) return kDeviceFailed;

  std::uint32_t count = d.system->GetAdapterCount();
  d.adapters.assign(count, AdapterRecord());
  for (std::uint32_t a = 0; a < count; ++a) {
    AdapterRecord& record = d.adapters[a];
    d.system->GetAdapterIdentifier(a, 0, &record.identifier);
    d.system->GetDeviceCaps(a, d3d9::kDeviceHardware, &record.caps);
    // An adapter without hardware caps keeps its record with an empty mode list, so the positions
    // in the list still equal the adapter numbers.
    if (record.caps.device_type != d3d9::kDeviceHardware) continue;

    std::uint32_t total = 0;
    for (std::uint32_t format : kEnumeratedFormats) total += d.system->GetAdapterModeCount(a, format);
    record.modes.reserve(total);
    for (std::uint32_t format : kEnumeratedFormats) {
      std::uint32_t n = d.system->GetAdapterModeCount(a, format);
      // The total was counted beforehand and also caps the list, so the list never outgrows the
      // space reserved for it.
      for (std::uint32_t i = 0; i < n && record.modes.size() < total; ++i) {
        d3d9::DisplayMode m;
        if (d.system->EnumAdapterModes(a, format, i, &m) != d3d9::kOk) continue;
        if (m.width < 320 || m.height < 200) continue;
        // The same size listed at several refresh rates keeps the first.
        bool known = std::any_of(record.modes.begin(), record.modes.end(), [&](const AdapterMode& k) {
          return k.width == m.width && k.height == m.height && k.format == m.format;
        });
        if (!known) record.modes.push_back(AdapterMode{m.width, m.height, m.refresh_rate, m.format});
      }
    }
    // Sorting comes after the duplicate check, which relies on the order in which the adapter
    // reported the modes to decide which refresh rate stays.
    std::sort(record.modes.begin(), record.modes.end(), CompareAdapterModes);
  }
  d.enumerated = true;
  WaitForGpuIdle();
  return 0;
}

// Ratios above about 1.828 become 16:9 and those below 1.15 become 1.2; the rest pass unchanged.
// For example, 2560x1080 gives 2.37 and is stored as 1.7778, while 1280x1024 stays 1.25. A height
// of zero yields 0 and so ends at 1.2.
void UpdateScreenAspect() {
  DeviceRecord& d = Dev();
  float aspect =
      d.screenHeight > 0 ? static_cast<float>(d.screenWidth) / static_cast<float>(d.screenHeight) : 0.0f;
  if (aspect > 1.8277778f) aspect = 1.7777778f;
  if (aspect < 1.15f) aspect = 1.2f;
  d.screenAspect = aspect;
}

// Builds the list of sizes offered to the user, settles the selected one and stores its adapter
// mode index. The smallest candidate goes first, then spaced sizes shaped like the desktop, then
// the remaining candidates. The list is therefore not sorted by size, and the resolution option is
// an index into this order. It reports a fatal error and returns false when nothing fits.
bool BuildDisplayModeList() {
  DeviceRecord& d = Dev();
  const AdapterRecord* adapter = CurrentAdapter();
  const bool portrait = DesktopAspect() < 1.0f;
  // The table holds landscape sizes; a portrait desktop swaps the two sides.
  auto candidate = [portrait](int row) {
    const CandidateSize& c = kCandidates[row];
    return portrait ? DisplayModeSize{c.height, c.width} : DisplayModeSize{c.width, c.height};
  };

  // Pixel shader 3 hardware starts at 640x480 and anything lower at 512x384. The same row also
  // supplies the threshold and step for the scan.
  const int start = d.pixelShaderMajor >= 3 ? 1 : 0;
  d.displayModeCount = 0;
  const DisplayModeSize first = candidate(start);
  if (FindAdapterMode(first.width, first.height) >= 0) AddDisplayMode(first.width, first.height);
  std::uint32_t threshold = kCandidates[start].height;
  const std::uint32_t step = kCandidates[start].step;
  const bool limited = !UnderMacWrapper() && d.pixelShaderMajor < 3;

  if (adapter != nullptr) {
    for (const AdapterMode& m : adapter->modes) {
      if (d.displayModeCount >= kListFillLimit) break;
      if (!IsModeOfColourDepth(m)) continue;
      // Widths rise within a format, so once one reaches the limit the later modes of that format
      // are no narrower and the scan can end.
      if (limited && (m.width >= kLimitedSide || m.height >= kLimitedSide)) break;
      float aspect = static_cast<float>(m.width) / static_cast<float>(m.height);
      std::uint32_t side = portrait ? m.width : m.height;
      // Each accepted mode raises the bar for the next. On a 16:9 desktop with shader model 3 the
      // bar starts at 480: 1280x720 passes and lifts it to 600, 1360x768 to 720, and 1600x900 to
      // 840.
      if (aspect >= 1.3f && side >= threshold && std::fabs(DesktopAspect() - aspect) < 0.1f) {
        // The first size is already listed, but meeting it still raises the threshold, so the next
        // size keeps its distance.
        if (m.width != first.width || m.height != first.height) AddDisplayMode(m.width, m.height);
        threshold += step;
      }
    }
  }
  // Sizes the scan has already added are offered again here, and AddDisplayMode drops them.
  for (int row = start + 1; row < kCandidateCount && d.displayModeCount < kListFillLimit; ++row) {
    DisplayModeSize c = candidate(row);
    if (limited && (c.width >= kLimitedSide || c.height >= kLimitedSide)) break;
    if (FindAdapterMode(c.width, c.height) >= 0) AddDisplayMode(c.width, c.height);
  }
  if (d.displayModeCount == 0) {
    ReportFatal();
    return false;
  }

  // The stored option may come from a longer list, so an index outside this one falls back to the
  // first entry.
  std::int32_t selection = ResolutionOption();
  if (selection < 0 || selection >= d.displayModeCount) selection = 0;
  SetScreenSize(d.displayModes[selection].width, d.displayModes[selection].height);
  int mode = FindAdapterMode(d.displayModes[selection].width, d.displayModes[selection].height);
  for (int i = 0; mode < 0 && i < d.displayModeCount; ++i) {
    mode = FindAdapterMode(d.displayModes[i].width, d.displayModes[i].height);
    if (mode >= 0) {
      selection = i;
      SetScreenSize(d.displayModes[i].width, d.displayModes[i].height);
    }
  }
  for (int row = 0; mode < 0 && row < kCandidateCount; ++row) {
    mode = FindAdapterMode(kCandidates[row].width, kCandidates[row].height);
    if (mode >= 0) {
      d.displayModes[0] = DisplayModeSize{kCandidates[row].width, kCandidates[row].height};
      selection = 0;
      SetScreenSize(kCandidates[row].width, kCandidates[row].height);
    }
  }
  if (mode < 0) {
    d3d9::DisplayMode desktop;
    if (d.system == nullptr || d.system->GetAdapterDisplayMode(d.adapterIndex, &desktop) != d3d9::kOk ||
        desktop.height == 0) {
      ReportFatal();
      return false;
    }
    d.desktopAspect = static_cast<float>(desktop.width) / static_cast<float>(desktop.height);
    SetScreenSize(desktop.width, desktop.height);
    mode = FindAdapterMode(desktop.width, desktop.height);
    if (mode < 0) {
      ReportFatal();
      return false;
    }
    d.displayModes[0] = DisplayModeSize{desktop.width, desktop.height};
    selection = 0;
  }
  // Writes the index back so that the option always names an entry of the list just built.
  SetResolutionOption(selection);
  d.modeIndex = mode;
  return true;
}

}  // namespace internal

int AdapterModeCount() {
  const AdapterRecord* adapter = CurrentAdapter();
  return adapter == nullptr ? 0 : static_cast<int>(adapter->modes.size());
}

const AdapterMode* AdapterModes() {
  const AdapterRecord* adapter = CurrentAdapter();
  return adapter == nullptr || adapter->modes.empty() ? nullptr : adapter->modes.data();
}

// Returns the position of the first mode with this size at the current colour depth, or -1. When
// two 16-bit formats share a size, the one with the higher format value wins because it sorts
// first.
int FindAdapterMode(std::uint32_t width, std::uint32_t height) {
  const AdapterRecord* adapter = CurrentAdapter();
  if (adapter == nullptr) return -1;
  for (std::size_t i = 0; i < adapter->modes.size(); ++i) {
    const AdapterMode& m = adapter->modes[i];
    if (m.width == width && m.height == height && IsModeOfColourDepth(m)) return static_cast<int>(i);
  }
  return -1;
}

// A null pointer asks for the count alone; otherwise the buffer must have room for that many
// entries.
int GetDisplayModes(DisplayModeSize* out) {
  DeviceRecord& d = Dev();
  if (out != nullptr) std::copy_n(d.displayModes.begin(), d.displayModeCount, out);
  return d.displayModeCount;
}

int GetDisplayMode() { return ResolutionOption(); }

// Takes an index into the offered list but returns an index into the adapter's modes, or -1 on
// failure. An index out of range selects entry 0. The early exits leave the stored option
// untouched.
int SetDisplayMode(int index) {
  DeviceRecord& d = Dev();
  if (d.displayModeCount == 0) return -1;
  const std::int32_t oldSelection = ResolutionOption();
  const int selection = index >= 0 && index < d.displayModeCount ? index : 0;
  const DisplayModeSize size = d.displayModes[selection];
  const int mode = FindAdapterMode(size.width, size.height);
  if (mode < 0 || d.device == nullptr) return -1;
  // The screen takes the selected size inside the change, which puts the
  // previous one back when the device refuses it.
  SetResolutionOption(selection);
  const int result = ApplyAdapterMode(mode);
  if (result < 0) SetResolutionOption(oldSelection);
  return result;
}

}  // namespace ShaderCore
