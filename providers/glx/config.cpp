// GLX framebuffer configs and visuals, chosen as GLX 1.4, sections 3.3.3 and 3.4.1 describe.

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "providers/glx/display.h"

namespace brelind {
namespace {

// Builds the configs of a GLX screen and picks among them for the choosing calls. make_configs
// pairs the renderer's buffer formats with X visuals, and describe turns each pair into an
// attribute map, on which choose filters and sorts. A GLXFBConfig handle is the address of a
// config in its screen's list, so that list must stay in place once handles are given out. Visuals
// leave as XVisualInfo records, and export_visual notes the config behind each so that
// glx_display::config can find it again.
constexpr int max_pbuffer_size = 16384;
constexpr int dont_care = config_filter::dont_care;

// Each entry has the attribute, the value assumed when a request leaves it out, and how it is
// compared. An empty request therefore still asks for RGBA, window support and no stereo. describe
// also goes through this table, to give each name in it a value.
constexpr config_criterion criteria[] = {
    {GLX_FBCONFIG_ID, dont_care, match::exact},
    {GLX_BUFFER_SIZE, 0, match::at_least},
    {GLX_LEVEL, 0, match::exact},
    {GLX_DOUBLEBUFFER, dont_care, match::exact},
    {GLX_STEREO, False, match::exact},
    {GLX_AUX_BUFFERS, 0, match::at_least},
    {GLX_RED_SIZE, 0, match::at_least},
    {GLX_GREEN_SIZE, 0, match::at_least},
    {GLX_BLUE_SIZE, 0, match::at_least},
    {GLX_ALPHA_SIZE, 0, match::at_least},
    {GLX_DEPTH_SIZE, 0, match::at_least},
    {GLX_STENCIL_SIZE, 0, match::at_least},
    {GLX_ACCUM_RED_SIZE, 0, match::at_least},
    {GLX_ACCUM_GREEN_SIZE, 0, match::at_least},
    {GLX_ACCUM_BLUE_SIZE, 0, match::at_least},
    {GLX_ACCUM_ALPHA_SIZE, 0, match::at_least},
    {GLX_SAMPLE_BUFFERS, 0, match::at_least},
    {GLX_SAMPLES, 0, match::at_least},
    {GLX_RENDER_TYPE, GLX_RGBA_BIT, match::mask},
    {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, match::mask},
    {GLX_X_RENDERABLE, dont_care, match::exact},
    {GLX_X_VISUAL_TYPE, dont_care, match::exact},
    {GLX_CONFIG_CAVEAT, dont_care, match::exact},
    {GLX_TRANSPARENT_TYPE, GLX_NONE, match::exact},
    {GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB, False, match::at_least},
    {GLX_TRANSPARENT_INDEX_VALUE, 0, match::ignored},
    {GLX_TRANSPARENT_RED_VALUE, 0, match::ignored},
    {GLX_TRANSPARENT_GREEN_VALUE, 0, match::ignored},
    {GLX_TRANSPARENT_BLUE_VALUE, 0, match::ignored},
    {GLX_TRANSPARENT_ALPHA_VALUE, 0, match::ignored},
};

// Values that are copied from the renderer's config unchanged; the others in a description come
// from the visual or are fixed.
constexpr std::pair<int, dri_config_attribute> library_attributes[] = {
    {GLX_BUFFER_SIZE, DRI_ATTRIB_BUFFER_SIZE},
    {GLX_DOUBLEBUFFER, DRI_ATTRIB_DOUBLE_BUFFER},
    {GLX_RED_SIZE, DRI_ATTRIB_RED_SIZE},
    {GLX_GREEN_SIZE, DRI_ATTRIB_GREEN_SIZE},
    {GLX_BLUE_SIZE, DRI_ATTRIB_BLUE_SIZE},
    {GLX_ALPHA_SIZE, DRI_ATTRIB_ALPHA_SIZE},
    {GLX_DEPTH_SIZE, DRI_ATTRIB_DEPTH_SIZE},
    {GLX_STENCIL_SIZE, DRI_ATTRIB_STENCIL_SIZE},
    {GLX_ACCUM_RED_SIZE, DRI_ATTRIB_ACCUM_RED_SIZE},
    {GLX_ACCUM_GREEN_SIZE, DRI_ATTRIB_ACCUM_GREEN_SIZE},
    {GLX_ACCUM_BLUE_SIZE, DRI_ATTRIB_ACCUM_BLUE_SIZE},
    {GLX_ACCUM_ALPHA_SIZE, DRI_ATTRIB_ACCUM_ALPHA_SIZE},
    {GLX_SAMPLE_BUFFERS, DRI_ATTRIB_SAMPLE_BUFFERS},
    {GLX_SAMPLES, DRI_ATTRIB_SAMPLES},
    {GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB, DRI_ATTRIB_SRGB_CAPABLE},
};

// Without a visual a config serves pbuffers only: the window and pixmap bits are left out and the
// visual id is 0.
attribute_map describe(const framebuffer_config& config, int id, int screen_number, const x11_visual* visual) {
  attribute_map attributes = {
      {GLX_FBCONFIG_ID, id},
      {GLX_SCREEN, screen_number},
      {GLX_USE_GL, True},
      {GLX_RGBA, True},
      {GLX_RENDER_TYPE, GLX_RGBA_BIT},
      {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT | (visual ? GLX_WINDOW_BIT | GLX_PIXMAP_BIT : 0)},
      {GLX_X_RENDERABLE, visual != nullptr},
      {GLX_X_VISUAL_TYPE, visual ? GLX_TRUE_COLOR : GLX_NONE},
      {GLX_VISUAL_ID, visual ? visual->id : 0},
      {GLX_CONFIG_CAVEAT, config.get(DRI_ATTRIB_CAVEAT) ? GLX_SLOW_CONFIG : GLX_NONE},
      {GLX_TRANSPARENT_TYPE, GLX_NONE},
      {GLX_MAX_PBUFFER_WIDTH, max_pbuffer_size},
      {GLX_MAX_PBUFFER_HEIGHT, max_pbuffer_size},
      {GLX_MAX_PBUFFER_PIXELS, max_pbuffer_size * max_pbuffer_size},
  };
  for (const auto [name, source] : library_attributes) attributes[name] = config.get(source);
  // try_emplace keeps what is already set and gives 0 to the rest, such as GLX_STEREO, GLX_LEVEL
  // and GLX_AUX_BUFFERS, so that a query for them succeeds.
  for (const config_criterion& criterion : criteria) attributes.try_emplace(criterion.attribute, 0);
  return attributes;
}

// glXChooseVisual prefers no depth buffer when none is asked for; glXChooseFBConfig always prefers the deepest.
enum class depth_preference { as_requested, deepest };

// Attributes of extensions that we lack are passed over, as programs send them without asking first. The order is
// the sort priority of glXChooseFBConfig; all our visuals are TrueColor, so the visual type decides nothing.
std::vector<const glx_config*> choose(const glx_screen& screen, const attribute_map& request,
                                      depth_preference depth = depth_preference::deepest) {
  config_filter filter(criteria);
  for (const auto [name, value] : request) filter.want(name, value);

  // An id in the request decides alone: the filter is not asked, so the other attributes cannot
  // rule that config out.
  const int id = filter.wanted(GLX_FBCONFIG_ID);
  std::vector<const glx_config*> chosen;
  for (const glx_config& config : screen.configs)
    if (id != dont_care ? config.get(GLX_FBCONFIG_ID) == id : filter.accepts(config.attributes))
      chosen.push_back(&config);

  // With no depth asked for, glXChooseVisual sorts depths of 0, 16 and 24 in that order. In the
  // other cases the sign turns them into 0, -16 and -24, and 24 comes first.
  const bool fewest_depth_bits = depth == depth_preference::as_requested && filter.wanted(GLX_DEPTH_SIZE) <= 0;
  const int depth_order = fewest_depth_bits ? 1 : -1;
  // The sort must be stable: equal configs keep the order of make_configs, which puts the opaque
  // ones before the translucent ones.
  std::ranges::stable_sort(chosen, {}, [&](const glx_config* config) {
    const int accumulation_bits = config->get(GLX_ACCUM_RED_SIZE) + config->get(GLX_ACCUM_GREEN_SIZE) +
                                  config->get(GLX_ACCUM_BLUE_SIZE) + config->get(GLX_ACCUM_ALPHA_SIZE);
    // Tuples compare from left to right with the smaller first, so a negated entry prefers more
    // bits and a plain one fewer. GLX_NONE is less than GLX_SLOW_CONFIG, which puts slow configs
    // behind all others.
    return std::tuple(
        config->get(GLX_CONFIG_CAVEAT),
        -filter.wanted_bits(config->attributes, {GLX_RED_SIZE, GLX_GREEN_SIZE, GLX_BLUE_SIZE, GLX_ALPHA_SIZE}),
        config->get(GLX_BUFFER_SIZE), config->get(GLX_DOUBLEBUFFER), config->get(GLX_SAMPLE_BUFFERS),
        config->get(GLX_SAMPLES), depth_order * config->get(GLX_DEPTH_SIZE), config->get(GLX_STENCIL_SIZE),
        -accumulation_bits);
  });
  return chosen;
}

// In the list of glXChooseVisual, Boolean attributes have no value: they are true when present.
attribute_map read_visual_attributes(const int* words) {
  // These two start as False because leaving them out has a meaning here. Without the preset,
  // GLX_DOUBLEBUFFER would count as dont_care and GLX_RGBA would be missing when glXChooseVisual
  // looks it up.
  attribute_map attributes = {{GLX_RGBA, False}, {GLX_DOUBLEBUFFER, False}};
  while (words && *words != None) {
    const int name = *words++;
    const bool is_boolean = name == GLX_USE_GL || name == GLX_RGBA || name == GLX_DOUBLEBUFFER || name == GLX_STEREO;
    // Only a name that is not Boolean takes a second word: GLX_RGBA, GLX_DEPTH_SIZE, 24, None
    // gives True for the first and 24 for the second. An unknown name is taken to have a value.
    attributes[name] = is_boolean ? True : *words++;
  }
  return attributes;
}

// The client frees the list with XFree.
GLXFBConfig* export_list(const std::vector<const glx_config*>& configs, int* count) {
  // Comes from calloc because XFree releases memory with free. An empty result and a failed
  // allocation both give null, with a count of 0.
  auto* list = configs.empty() ? nullptr : static_cast<GLXFBConfig*>(std::calloc(configs.size(), sizeof(GLXFBConfig)));
  if (count) *count = list ? configs.size() : 0;
  for (size_t i = 0; list && i < configs.size(); ++i)
    list[i] = reinterpret_cast<GLXFBConfig>(const_cast<glx_config*>(configs[i]));
  return list;
}

XVisualInfo* export_visual(Display* x_display, glx_display& display, const glx_config* config) {
  // Lets callers pass on the result of a lookup that found nothing.
  if (!config) return nullptr;
  // A config without a visual asks for id 0, which no visual has, so the result is null.
  XVisualInfo wanted = {.visualid = VisualID(config->get(GLX_VISUAL_ID)), .screen = config->screen_number};
  int count = 0;
  XVisualInfo* visual = XGetVisualInfo(x_display, VisualIDMask | VisualScreenMask, &wanted, &count);
  // Several configs can share one visual, so the record's address is noted to tell them apart. The
  // entry by visual id holds the config exported last and serves records that the program has
  // copied.
  if (visual) display.config_by_record[visual] = display.config_by_visual[visual->visualid] = config;
  return visual;
}

// The value is written only on success; for an unknown attribute it stays as it was.
int read_attribute(const glx_config& config, int attribute, int* value) {
  if (!config.attributes.contains(attribute)) return GLX_BAD_ATTRIBUTE;
  *value = config.get(attribute);
  return Success;
}

}  // namespace

// A config with alpha comes once more, on the server's translucent visual, for windows that compositors blend;
// those come last, so that glXChooseVisual and the first of equals keep giving the opaque one.
std::vector<glx_config> make_configs(const software_screen& renderer, const x11_screen& x11, int screen_number) {
  std::vector<glx_config> configs;
  for (const window_alpha alpha : {window_alpha::dropped, window_alpha::kept})
    for (const framebuffer_config& config : renderer.configs()) {
      // Floating-point formats are left out, as describe gives each config the plain GLX_RGBA_BIT
      // type.
      if (config.get(DRI_ATTRIB_FLOAT)) continue;
      const x11_visual* visual = x11.visual_for(config, alpha);
      // The first pass keeps a config even without a visual, for pbuffers; the second adds only
      // those that have a translucent visual. Ids start at 1 and run on through both passes: after
      // 10 configs from the first, the second begins at 11.
      if (visual || alpha == window_alpha::dropped)
        configs.push_back({config, screen_number, describe(config, configs.size() + 1, screen_number, visual)});
    }
  return configs;
}

// Handles are compared as addresses and not dereferenced, so an unknown one simply gives null.
const glx_config* glx_display::config(GLXFBConfig handle) const {
  for (const glx_screen& screen : screens)
    for (const glx_config& config : screen.configs)
      if (static_cast<const void*>(&config) == handle) return &config;
  return nullptr;
}

const glx_config* glx_display::config(const XVisualInfo* record) const {
  const glx_screen* on = record ? screen(record->screen) : nullptr;
  // A record counts only if its screen has a visual of that id. The search then goes from the
  // surest answer to a guess: the record itself, the config last exported for the visual, and
  // finally a suitable config.
  const x11_visual* visual = on ? on->x11.visual(record->visualid) : nullptr;
  if (!visual) return nullptr;
  // Once a record is freed, its address can come back for a record of another visual, so the id
  // has to match as well.
  if (const auto known = config_by_record.find(record);
      known != config_by_record.end() && known->second->get(GLX_VISUAL_ID) == record->visualid)
    return known->second;
  if (const auto known = config_by_visual.find(record->visualid); known != config_by_visual.end()) return known->second;

  // A visual that the program found by itself gets the buffers that most programs want, from a config made for it
  // where there is one, so that a translucent visual has alpha.
  const auto chosen = choose(*on, {{GLX_DOUBLEBUFFER, True}, {GLX_DEPTH_SIZE, 24}, {GLX_STENCIL_SIZE, 8}});
  // Looks first for a config described with this very visual. Failing that, the next search takes
  // the best one whose buffers the visual can show, though it was described with another visual.
  const auto own =
      std::ranges::find(chosen, int(visual->id), [](const glx_config* config) { return config->get(GLX_VISUAL_ID); });
  if (own != chosen.end()) return *own;
  const auto shown =
      std::ranges::find_if(chosen, [&](const glx_config* config) { return visual->shows(config->buffers); });
  return shown == chosen.end() ? nullptr : *shown;
}

}  // namespace brelind

using namespace brelind;

GLXFBConfig* glXGetFBConfigs(Display* x_display, int screen_number, int* count) {
  // Stays empty for a screen number that the display does not have, which export_list turns into
  // null and a count of 0.
  std::vector<const glx_config*> all;
  glx_call(x_display, [&](glx_display& display) {
    if (const glx_screen* screen = display.screen(screen_number))
      for (const glx_config& config : screen->configs) all.push_back(&config);
  });
  return export_list(all, count);
}

GLXFBConfig* glXChooseFBConfig(Display* x_display, int screen_number, const int* attributes, int* count) {
  // A null list means all configs, including those for pbuffers only, which an empty request would
  // drop because GLX_DRAWABLE_TYPE defaults to windows.
  if (!attributes) return glXGetFBConfigs(x_display, screen_number, count);
  std::vector<const glx_config*> chosen;
  glx_call(x_display, [&](glx_display& display) {
    if (const glx_screen* screen = display.screen(screen_number)) chosen = choose(*screen, read_attributes(attributes));
  });
  return export_list(chosen, count);
}

XVisualInfo* glXChooseVisual(Display* x_display, int screen_number, int* attributes) {
  return glx_call(x_display, [&](glx_display& display) -> XVisualInfo* {
    const glx_screen* screen = display.screen(screen_number);
    const attribute_map request = read_visual_attributes(attributes);
    // All configs are RGBA, so a request without GLX_RGBA, which asks for colour indices, finds
    // nothing.
    if (!screen || !request.at(GLX_RGBA)) return nullptr;
    const auto chosen = choose(*screen, request, depth_preference::as_requested);
    return export_visual(x_display, display, chosen.empty() ? nullptr : chosen.front());
  });
}

XVisualInfo* glXGetVisualFromFBConfig(Display* x_display, GLXFBConfig config) {
  return glx_call(x_display,
                  [&](glx_display& display) { return export_visual(x_display, display, display.config(config)); });
}

int glXGetFBConfigAttrib(Display* x_display, GLXFBConfig handle, int attribute, int* value) {
  const glx_config* config = glx_call(x_display, [&](glx_display& display) { return display.config(handle); });
  // An unknown config and an unknown attribute give different errors: GLX_BAD_VALUE here,
  // GLX_BAD_ATTRIBUTE from read_attribute.
  return config ? read_attribute(*config, attribute, value) : GLX_BAD_VALUE;
}

int glXGetConfig(Display* x_display, XVisualInfo* visual, int attribute, int* value) {
  const glx_config* config = glx_call(x_display, [&](glx_display& display) { return display.config(visual); });
  if (config) return read_attribute(*config, attribute, value);
  // GLX_USE_GL is the one question that has an answer for a visual without a config: the call
  // succeeds and says False.
  if (attribute != GLX_USE_GL) return GLX_BAD_VISUAL;
  *value = False;
  return Success;
}
