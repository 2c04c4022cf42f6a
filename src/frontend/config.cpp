/*
 * Decides which framebuffer configurations a screen offers, and answers questions about them. The
 * list is made by combining each color format the loader and driver accept with depth formats,
 * buffering, sample counts and accumulation formats, then copied into a C array for the caller.
 * Attributes are not stored: they are worked out from a configuration's formats on each query. A
 * chosen configuration is finally turned into the visual that the state tracker draws with.
 */
#include "frontend/config.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "frontend/screen.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

struct color_candidate {
  pipe_format format;
  bool is_rgba_ordered = false;
};

// The order here is the order of the finished list, so moving an entry changes which configuration
// a caller meets first.
constexpr color_candidate color_candidates[] = {
    {PIPE_FORMAT_B10G10R10A2_UNORM},    {PIPE_FORMAT_B10G10R10X2_UNORM},    {PIPE_FORMAT_R10G10B10A2_UNORM},
    {PIPE_FORMAT_R10G10B10X2_UNORM},    {PIPE_FORMAT_B8G8R8A8_UNORM},       {PIPE_FORMAT_B8G8R8X8_UNORM},
    {PIPE_FORMAT_B8G8R8A8_SRGB},        {PIPE_FORMAT_B8G8R8X8_SRGB},        {PIPE_FORMAT_B5G6R5_UNORM},
    {PIPE_FORMAT_R16G16B16A16_FLOAT},   {PIPE_FORMAT_R16G16B16X16_FLOAT},   {PIPE_FORMAT_R8G8B8A8_UNORM, true},
    {PIPE_FORMAT_R8G8B8X8_UNORM, true}, {PIPE_FORMAT_R8G8B8A8_SRGB, true},  {PIPE_FORMAT_R8G8B8X8_SRGB, true},
    {PIPE_FORMAT_B5G5R5A1_UNORM},       {PIPE_FORMAT_R5G5B5A1_UNORM, true}, {PIPE_FORMAT_B4G4R4A4_UNORM},
    {PIPE_FORMAT_R4G4B4A4_UNORM, true},
};

constexpr unsigned max_samples = 32;

// Depth and stencil share the numbers of red and green, since a depth-stencil format's swizzle
// keeps depth in position 0 and stencil in position 1.
enum component { red, green, blue, alpha, depth = 0, stencil = 1 };

// A channel of no bits when the format lacks the component.
format_channel channel_of(pipe_format format, int component) {
  const format_description& description = pixel_format_description(format);
  // A swizzle beyond W stands for a constant or nothing rather than stored bits, and must not
  // index the channel array.
  const unsigned source = description.swizzle[component];
  return format != PIPE_FORMAT_NONE && source <= FORMAT_SWIZZLE_W ? description.channel[source] : format_channel{};
}

// Adds up only stored components: 24 bits of depth and 8 of stencil give 32, while padding counts
// for nothing.
unsigned total_bits(pipe_format format, std::initializer_list<component> components) {
  unsigned bits = 0;
  for (component each : components) bits += channel_of(format, each).size;
  return bits;
}

unsigned color_bits(pipe_format format) { return total_bits(format, {red, green, blue, alpha}); }

// A format has to pass what the loader can handle, then the user's option for 10-bit color, and
// last the driver, which must both render to it and display it.
bool is_offered(const dri_screen& screen, color_candidate candidate) {
  if (candidate.is_rgba_ordered && !screen.loader_can(DRI_LOADER_CAP_RGBA_ORDERING)) return false;
  if (format_is_float(candidate.format) && !screen.loader_can(DRI_LOADER_CAP_FP16)) return false;
  if (channel_of(candidate.format, red).size == 10 &&
      !driconf_query_bool(screen.device->options(), "allow_rgb10_configs"))
    return false;
  return screen.supports(candidate.format, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET);
}

std::vector<pipe_format> depth_stencil_formats(const dri_screen& screen) {
  std::vector<pipe_format> formats;
  // Takes one format of each group, the first that the driver supports, so that two orderings of
  // the same bits do not give duplicate configurations.
  const auto add_first_supported = [&](std::initializer_list<pipe_format> choices) {
    const auto* found =
        std::ranges::find_if(choices, [&](pipe_format each) { return screen.supports(each, PIPE_BIND_DEPTH_STENCIL); });
    if (found != choices.end()) formats.push_back(*found);
  };
  // With the option set there is no entry without depth; if the driver then supports none of the
  // formats below, no configuration is listed at all.
  if (!driconf_query_bool(screen.device->options(), "always_have_depth_buffer")) formats.push_back(PIPE_FORMAT_NONE);
  add_first_supported({PIPE_FORMAT_Z16_UNORM});
  add_first_supported({PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM});
  add_first_supported({PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_S8_UINT_Z24_UNORM});
  add_first_supported({PIPE_FORMAT_Z32_UNORM});
  return formats;
}

// Without support for mixed depths, 16-bit color goes only with 16-bit depth-stencil, and other
// sizes only with others. B5G6R5 pairs with Z16, as both are 16; B8G8R8A8 with Z16 is refused, as
// 32 is not 16.
bool can_pair(const dri_screen& screen, pipe_format color, pipe_format depth_stencil) {
  return screen.screen->caps.mixed_color_depth_bits || depth_stencil == PIPE_FORMAT_NONE ||
         (total_bits(depth_stencil, {depth, stencil}) == 16) == (color_bits(color) == 16);
}

std::vector<dri_config> list_configs(const dri_screen& screen) {
  const std::vector<pipe_format> depth_formats = depth_stencil_formats(screen);
  std::vector<dri_config> configs;
  // With 4 depth formats that all pair and 3 multisample counts, one color gives 4 * 2 * 1 * 2 =
  // 16 single-sampled and 4 * 2 * 3 * 1 = 24 multisampled configurations.
  const auto add = [&](pipe_format color, std::span<const unsigned> counts, std::initializer_list<pipe_format> accums) {
    for (pipe_format depth_stencil : depth_formats)
      if (can_pair(screen, color, depth_stencil))
        for (bool double_buffered : {false, true})
          for (unsigned samples : counts)
            for (pipe_format accum : accums) configs.push_back({color, depth_stencil, accum, double_buffered, samples});
  };
  for (const color_candidate& candidate : color_candidates) {
    if (!is_offered(screen, candidate)) continue;
    std::vector<unsigned> multisample_counts;
    // Asks for each count, not just powers of two, as the driver alone decides which it supports.
    for (unsigned samples = 2; samples <= max_samples; ++samples)
      if (screen.supports(candidate.format, PIPE_BIND_RENDER_TARGET, samples)) multisample_counts.push_back(samples);
    // A count of 0 means no multisampling; only these configurations also come with an
    // accumulation buffer.
    add(candidate.format, std::array{0u}, {PIPE_FORMAT_NONE, PIPE_FORMAT_R16G16B16A16_SNORM});
    add(candidate.format, multisample_counts, {PIPE_FORMAT_NONE});
  }
  return configs;
}

unsigned attribute_of(const dri_config& config, unsigned attribute) {
  // Values that GLX gives these attributes.
  constexpr unsigned rgba_bit = 1, float_bit = 8, no_transparency = 0x8000, swap_undefined = 0x8063, all_targets = 7;

  const bool is_float = format_is_float(config.color_format);
  const auto color = [&](int component) { return channel_of(config.color_format, component); };
  switch (attribute) {
    case DRI_ATTRIB_BUFFER_SIZE: return color_bits(config.color_format);
    // The case ranges need the attributes of a group to be numbered consecutively in component
    // order, so that the difference is the swizzle position: 0 for red to 2 for blue.
    case DRI_ATTRIB_RED_SIZE ... DRI_ATTRIB_BLUE_SIZE: return color(attribute - DRI_ATTRIB_RED_SIZE).size;
    case DRI_ATTRIB_ALPHA_SIZE: return color(alpha).size;
    case DRI_ATTRIB_DEPTH_SIZE: return channel_of(config.depth_stencil_format, depth).size;
    case DRI_ATTRIB_STENCIL_SIZE: return channel_of(config.depth_stencil_format, stencil).size;
    // The accumulation format in use has four channels of equal size, so red answers for all;
    // without one the size is 0.
    case DRI_ATTRIB_ACCUM_RED_SIZE ... DRI_ATTRIB_ACCUM_ALPHA_SIZE: return channel_of(config.accum_format, red).size;
    case DRI_ATTRIB_SAMPLE_BUFFERS: return config.samples != 0;
    case DRI_ATTRIB_SAMPLES: return config.samples;
    case DRI_ATTRIB_RENDER_TYPE: return rgba_bit | (is_float ? float_bit : 0);
    case DRI_ATTRIB_CAVEAT: return config.accum_format != PIPE_FORMAT_NONE;
    case DRI_ATTRIB_DOUBLE_BUFFER: return config.double_buffered;
    case DRI_ATTRIB_TRANSPARENT_TYPE:
    case DRI_ATTRIB_TRANSPARENT_INDEX: return no_transparency;
    // Reaches the caller as 0xFFFFFFFF, since the result is unsigned.
    case DRI_ATTRIB_TRANSPARENT_RED ... DRI_ATTRIB_TRANSPARENT_ALPHA: return -1;
    case DRI_ATTRIB_FLOAT: return is_float;
    case DRI_ATTRIB_RED_MASK ... DRI_ATTRIB_ALPHA_MASK: {
      const format_channel channel = color(attribute - DRI_ATTRIB_RED_MASK);
      // A 5-bit channel at shift 11 gives (32 - 1) << 11 = 0xF800, and an absent one gives 0.
      // Float formats report 0 because their 64-bit pixels do not fit a 32-bit mask.
      return is_float ? 0 : ((1u << channel.size) - 1) << channel.shift;
    }
    case DRI_ATTRIB_SWAP_METHOD: return swap_undefined;
    case DRI_ATTRIB_MAX_SWAP_INTERVAL: return INT_MAX;
    case DRI_ATTRIB_CONFORMANT:
    case DRI_ATTRIB_BIND_TO_TEXTURE_RGB:
    case DRI_ATTRIB_BIND_TO_TEXTURE_RGBA:
    case DRI_ATTRIB_Y_INVERTED: return true;
    case DRI_ATTRIB_BIND_TO_TEXTURE_TARGETS: return all_targets;
    case DRI_ATTRIB_SRGB_CAPABLE: return format_is_srgb(config.color_format);
    case DRI_ATTRIB_RED_SHIFT ... DRI_ATTRIB_ALPHA_SHIFT: {
      const format_channel channel = color(attribute - DRI_ATTRIB_RED_SHIFT);
      return channel.size ? channel.shift : -1;
    }
    // An attribute within the valid range but without a case still counts as answered, with the
    // value 0.
    default: return 0;
  }
}

}  // namespace

// The caller owns the array and each element, all from the C allocator. Null comes back when
// nothing is offered or the array cannot be allocated.
dri_config** create_config_list(const dri_screen& screen) {
  const std::vector<dri_config> configs = list_configs(screen);
  // The extra zeroed slot ends the list, and the zeroing also ends it properly if an element fails
  // to allocate.
  auto** list = configs.empty() ? nullptr : static_cast<dri_config**>(std::calloc(configs.size() + 1, sizeof(void*)));
  // Running out of memory only ends the list early.
  for (size_t i = 0; list && i < configs.size(); ++i) {
    list[i] = static_cast<dri_config*>(std::malloc(sizeof(dri_config)));
    if (!list[i]) break;
    *list[i] = configs[i];
  }
  return list;
}

// Each buffer is one bit, numbered by its attachment; the front left one is always there. Without
// a configuration the visual is empty.
st_visual visual_from_config(const dri_config* config) {
  if (!config) return {};
  uint32_t buffers = 1u << ST_ATTACHMENT_FRONT_LEFT;
  if (config->double_buffered) buffers |= 1u << ST_ATTACHMENT_BACK_LEFT;
  if (config->depth_stencil_format != PIPE_FORMAT_NONE) buffers |= 1u << ST_ATTACHMENT_DEPTH_STENCIL;
  // The environment option drops multisampling here only: the configuration still reports its own
  // sample count.
  return {buffers, config->color_format, config->depth_stencil_format, config->accum_format,
          debug_get_bool_option("DRI_NO_MSAA", false) ? 0 : config->samples};
}

// Outside the valid range it returns false and leaves the value untouched.
bool driGetConfigAttrib(const dri_config* config, unsigned attribute, unsigned* value) {
  if (attribute < DRI_ATTRIB_BUFFER_SIZE || attribute > DRI_ATTRIB_LAST) return false;
  *value = attribute_of(*config, attribute);
  return true;
}

// Lets a caller walk through the attributes from index 0 until false comes back. Index 0 is
// attribute 1, and on failure neither output is written.
bool driIndexConfigAttrib(const dri_config* config, int index, unsigned* attribute, unsigned* value) {
  if (!driGetConfigAttrib(config, unsigned(index) + 1, value)) return false;
  *attribute = index + 1;
  return true;
}

}  // namespace brelind
