// EGL configs: made from the screen's double-buffered configs, and chosen as EGL 1.5, section 3.4.1 describes.

#include <algorithm>
#include <tuple>

#include "providers/egl/objects.h"

namespace brelind {
namespace {

// Turns the screen's framebuffer configs into a session's list of EGL configs, and answers queries
// over that list. make_configs builds the list and gives each entry a full attribute map through
// describe; choose then filters and sorts pointers to the entries, and report hands them out. A
// handle is the address of an entry in the session's list, so entries must keep their place while
// callers hold handles. The entry points run inside egl_call, so a code thrown at any depth
// becomes the thread's error.
constexpr int max_pbuffer_size = 16384;
constexpr int x11_true_color = XCB_VISUAL_CLASS_TRUE_COLOR;

// Each row holds an attribute, the value assumed when a request omits it, and how it is compared.
// The table also names the attributes that describe fills in, so a new row becomes visible to
// eglGetConfigAttrib as well. Because EGL_SURFACE_TYPE defaults to EGL_WINDOW_BIT, an empty
// request passes over configs without a visual.
constexpr config_criterion criteria[] = {
    {EGL_BUFFER_SIZE, 0, match::at_least},
    {EGL_RED_SIZE, 0, match::at_least},
    {EGL_GREEN_SIZE, 0, match::at_least},
    {EGL_BLUE_SIZE, 0, match::at_least},
    {EGL_LUMINANCE_SIZE, 0, match::at_least},
    {EGL_ALPHA_SIZE, 0, match::at_least},
    {EGL_ALPHA_MASK_SIZE, 0, match::at_least},
    {EGL_BIND_TO_TEXTURE_RGB, EGL_DONT_CARE, match::exact},
    {EGL_BIND_TO_TEXTURE_RGBA, EGL_DONT_CARE, match::exact},
    {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, match::exact},
    {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, match::exact},
    {EGL_CONFIG_CAVEAT, EGL_DONT_CARE, match::exact},
    {EGL_CONFIG_ID, EGL_DONT_CARE, match::exact},
    {EGL_CONFORMANT, 0, match::mask},
    {EGL_DEPTH_SIZE, 0, match::at_least},
    {EGL_LEVEL, 0, match::exact},
    {EGL_MATCH_NATIVE_PIXMAP, EGL_NONE, match::ignored},
    {EGL_MAX_PBUFFER_WIDTH, 0, match::ignored},
    {EGL_MAX_PBUFFER_HEIGHT, 0, match::ignored},
    {EGL_MAX_PBUFFER_PIXELS, 0, match::ignored},
    {EGL_MAX_SWAP_INTERVAL, EGL_DONT_CARE, match::exact},
    {EGL_MIN_SWAP_INTERVAL, EGL_DONT_CARE, match::exact},
    {EGL_NATIVE_RENDERABLE, EGL_DONT_CARE, match::exact},
    {EGL_NATIVE_VISUAL_ID, 0, match::ignored},
    {EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE, match::exact},
    {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, match::mask},
    {EGL_SAMPLE_BUFFERS, 0, match::at_least},
    {EGL_SAMPLES, 0, match::at_least},
    {EGL_STENCIL_SIZE, 0, match::at_least},
    {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, match::mask},
    {EGL_TRANSPARENT_TYPE, EGL_NONE, match::exact},
    {EGL_TRANSPARENT_RED_VALUE, EGL_DONT_CARE, match::exact},
    {EGL_TRANSPARENT_GREEN_VALUE, EGL_DONT_CARE, match::exact},
    {EGL_TRANSPARENT_BLUE_VALUE, EGL_DONT_CARE, match::exact},
};

// Without a visual the config stays usable for pbuffers: its visual ID is 0, its visual type
// EGL_NONE, and EGL_WINDOW_BIT is left out of its surface types.
attribute_map describe(const framebuffer_config& config, int id, int apis, const x11_visual* visual) {
  const auto get = [&](dri_config_attribute attribute) { return int(config.get(attribute)); };
  attribute_map attributes = {
      {EGL_BUFFER_SIZE, get(DRI_ATTRIB_BUFFER_SIZE)},
      {EGL_RED_SIZE, get(DRI_ATTRIB_RED_SIZE)},
      {EGL_GREEN_SIZE, get(DRI_ATTRIB_GREEN_SIZE)},
      {EGL_BLUE_SIZE, get(DRI_ATTRIB_BLUE_SIZE)},
      {EGL_ALPHA_SIZE, get(DRI_ATTRIB_ALPHA_SIZE)},
      {EGL_DEPTH_SIZE, get(DRI_ATTRIB_DEPTH_SIZE)},
      {EGL_STENCIL_SIZE, get(DRI_ATTRIB_STENCIL_SIZE)},
      {EGL_SAMPLE_BUFFERS, get(DRI_ATTRIB_SAMPLE_BUFFERS)},
      {EGL_SAMPLES, get(DRI_ATTRIB_SAMPLES)},
      {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER},
      {EGL_COLOR_COMPONENT_TYPE_EXT,
       get(DRI_ATTRIB_FLOAT) ? EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT : EGL_COLOR_COMPONENT_TYPE_FIXED_EXT},
      {EGL_CONFIG_CAVEAT, EGL_NONE},
      {EGL_CONFIG_ID, id},
      {EGL_CONFORMANT, apis},
      {EGL_RENDERABLE_TYPE, apis},
      {EGL_MAX_PBUFFER_WIDTH, max_pbuffer_size},
      {EGL_MAX_PBUFFER_HEIGHT, max_pbuffer_size},
      {EGL_MAX_PBUFFER_PIXELS, max_pbuffer_size * max_pbuffer_size},
      {EGL_MAX_SWAP_INTERVAL, 1},
      {EGL_NATIVE_VISUAL_ID, visual ? visual->id : 0},
      {EGL_NATIVE_VISUAL_TYPE, visual ? x11_true_color : EGL_NONE},
      {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT | (visual ? EGL_WINDOW_BIT : 0)},
      {EGL_TRANSPARENT_TYPE, EGL_NONE},
  };
  // try_emplace keeps the values set above and adds 0 for the rest, such as EGL_MIN_SWAP_INTERVAL
  // and EGL_LEVEL. EGL_MATCH_NATIVE_PIXMAP belongs to requests alone, so it stays out of the map
  // and querying it is an error.
  for (const config_criterion& criterion : criteria)
    if (criterion.attribute != EGL_MATCH_NATIVE_PIXMAP) attributes.try_emplace(criterion.attribute, 0);
  return attributes;
}

// Checks the value, not whether the name is known; that is left to config_filter::want.
// EGL_DONT_CARE is -1, so it has to be handled before the default case, which turns away negative
// values for everything but EGL_LEVEL.
bool is_valid_request(EGLAttrib name, EGLAttrib value) {
  if (value == EGL_DONT_CARE) return name != EGL_LEVEL && name != EGL_MATCH_NATIVE_PIXMAP;
  switch (name) {
    case EGL_BIND_TO_TEXTURE_RGB:
    case EGL_BIND_TO_TEXTURE_RGBA:
    case EGL_NATIVE_RENDERABLE: return value == EGL_TRUE || value == EGL_FALSE;
    case EGL_COLOR_BUFFER_TYPE: return value == EGL_RGB_BUFFER || value == EGL_LUMINANCE_BUFFER;
    case EGL_CONFIG_CAVEAT: return value == EGL_NONE || value == EGL_SLOW_CONFIG || value == EGL_NON_CONFORMANT_CONFIG;
    case EGL_TRANSPARENT_TYPE: return value == EGL_NONE || value == EGL_TRANSPARENT_RGB;
    default: return name == EGL_LEVEL || value >= 0;
  }
}

// Returns pointers into the session's list, best match first. An empty result is a valid answer
// and not an error.
std::vector<const egl_config*> choose(const egl_session& session, const attribute_list& request) {
  config_filter filter(criteria);
  for (const auto [name, value] : request)
    require(is_valid_request(name, value) && filter.want(name, value), EGL_BAD_ATTRIBUTE);
  // Configs without a visual have the visual type EGL_NONE, so a pbuffer request that also names a
  // visual type would lose them if the type still counted.
  if (!(filter.wanted(EGL_SURFACE_TYPE) & EGL_WINDOW_BIT)) filter.want(EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE);

  // An ID overrides all else, and no config renders to pixmaps.
  const int id = filter.wanted(EGL_CONFIG_ID);
  const bool for_pixmap = filter.wanted(EGL_MATCH_NATIVE_PIXMAP) != EGL_NONE;
  std::vector<const egl_config*> chosen;
  // With an ID of 3, config 3 is returned whatever the other attributes ask, though a malformed
  // attribute has already failed above. Without an ID, a request that names a pixmap matches
  // nothing.
  for (const egl_config& config : session.configs)
    if (id != EGL_DONT_CARE ? config.get(EGL_CONFIG_ID) == id : !for_pixmap && filter.accepts(config.attributes))
      chosen.push_back(&config);

  // Tuples compare from left to right, smaller first. The colour bits are negated so that more
  // bits win: 30 becomes -30 and sorts before -24. IDs are unique, so no two keys are equal and
  // the unstable sort still gives one fixed order.
  std::ranges::sort(chosen, {}, [&](const egl_config* config) {
    return std::tuple(
        config->get(EGL_COLOR_COMPONENT_TYPE_EXT),
        -filter.wanted_bits(config->attributes, {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}),
        config->get(EGL_BUFFER_SIZE), config->get(EGL_SAMPLE_BUFFERS), config->get(EGL_SAMPLES),
        config->get(EGL_DEPTH_SIZE), config->get(EGL_STENCIL_SIZE), config->get(EGL_ALPHA_MASK_SIZE),
        config->get(EGL_CONFIG_ID));
  });
  return chosen;
}

// A null `configs` asks just for the number found. Otherwise the count is what was written: with 7
// found, a capacity of 4 writes 4 and reports 4, and a negative capacity writes none and reports
// 0.
void report(const std::vector<const egl_config*>& found, EGLConfig* configs, EGLint capacity, EGLint* count) {
  require(count != nullptr, EGL_BAD_PARAMETER);
  *count = configs ? std::clamp<EGLint>(capacity, 0, found.size()) : found.size();
  for (EGLint i = 0; configs && i < *count; ++i) configs[i] = const_cast<egl_config*>(found[i]);
}

}  // namespace

// Pbuffers use double-buffered configs too: they draw into the back buffer, and are never swapped.
std::vector<egl_config> make_configs(const software_screen& screen, const std::optional<x11_screen>& x11) {
  // One mask serves every config, since the APIs are a property of the screen.
  const int apis =
      (screen.offers(DRI_API_OPENGL) ? EGL_OPENGL_BIT : 0) | (screen.offers(DRI_API_GLES1) ? EGL_OPENGL_ES_BIT : 0) |
      (screen.offers(DRI_API_GLES2) ? EGL_OPENGL_ES2_BIT : 0) | (screen.offers(DRI_API_GLES3) ? EGL_OPENGL_ES3_BIT : 0);
  std::vector<egl_config> configs;
  for (const framebuffer_config& config : screen.configs()) {
    // Single-buffered configs and those with an accumulation buffer are not offered.
    if (!config.get(DRI_ATTRIB_DOUBLE_BUFFER) || config.get(DRI_ATTRIB_ACCUM_RED_SIZE)) continue;
    const auto twin = std::ranges::find_if(configs, [&](const egl_config& other) {
      return other.linear.is_compatible(config) &&
             other.linear.get(DRI_ATTRIB_SAMPLES) == config.get(DRI_ATTRIB_SAMPLES);
    });
    // The first config of a compatible group becomes `linear`, so the order of screen.configs()
    // matters. A later one is kept only as its sRGB partner, and dropped if it is not sRGB
    // capable.
    if (twin == configs.end()) {
      const x11_visual* visual = x11 ? x11->visual_for(config) : nullptr;
      // The size is read before the new entry goes in, so IDs count up from 1 and ID n sits at
      // index n - 1.
      configs.push_back({config, std::nullopt, describe(config, configs.size() + 1, apis, visual)});
    } else if (config.get(DRI_ATTRIB_SRGB_CAPABLE)) {
      twin->srgb = config;
    }
  }
  // A config with alpha comes once more, on the server's translucent visual, for windows that compositors blend;
  // its higher ID puts it after the opaque one among equals.
  if (!x11) return configs;
  // The bound is fixed before the loop, so appended entries are not visited again: 10 configs of
  // which 3 have a translucent visual gain IDs 11 to 13. Indexing is needed because push_back may
  // move the vector's storage.
  for (size_t i = 0, opaque = configs.size(); i < opaque; ++i)
    if (const x11_visual* visual = x11->visual_for(configs[i].linear, window_alpha::kept))
      configs.push_back(
          {configs[i].linear, configs[i].srgb, describe(configs[i].linear, configs.size() + 1, apis, visual)});
  return configs;
}

// The handle is compared with the address of each entry before it is followed, so an unknown
// pointer gives EGL_BAD_CONFIG without being read.
const egl_config& egl_session::config(EGLConfig handle) const {
  require(std::ranges::any_of(configs, [&](const egl_config& config) { return &config == handle; }), EGL_BAD_CONFIG);
  return *static_cast<const egl_config*>(handle);
}

}  // namespace brelind

using namespace brelind;

EGLBoolean eglGetConfigs(EGLDisplay display, EGLConfig* configs, EGLint capacity, EGLint* count) {
  return egl_call([&] {
    std::vector<const egl_config*> all;
    // Iterating by reference matters, as these addresses become the caller's handles.
    for (const egl_config& config : session_of(display).configs) all.push_back(&config);
    report(all, configs, capacity, count);
  });
}

// A null attribute list leaves every criterion at its default.
EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint capacity,
                           EGLint* count) {
  return egl_call([&] { report(choose(session_of(display), read_attributes(attributes)), configs, capacity, count); });
}

EGLBoolean eglGetConfigAttrib(EGLDisplay display, EGLConfig handle, EGLint attribute, EGLint* value) {
  return egl_call([&] {
    const egl_config& config = session_of(display).config(handle);
    // describe gives every config the same set of keys, so whether an attribute is accepted does
    // not depend on the config.
    require(config.attributes.contains(attribute), EGL_BAD_ATTRIBUTE);
    require(value != nullptr, EGL_BAD_PARAMETER);
    *value = config.get(attribute);
  });
}
