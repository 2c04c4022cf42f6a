// Questions about an image, and about the formats, modifiers and compression rates that images can have.

#include <algorithm>
#include <mutex>

#include "frontend/config.h"
#include "frontend/image/image.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned max_bits_per_component = 12;

// Rates of 1 to 12 bits map to consecutive codes, so 4 becomes DRI_COMPRESSION_1_BPC + 3; a larger
// rate is reported as the default.
unsigned compression_code(unsigned rate) {
  if (rate == PIPE_COMPRESSION_FIXED_RATE_NONE) return DRI_COMPRESSION_NONE;
  return rate <= max_bits_per_component ? DRI_COMPRESSION_1_BPC + rate - 1 : DRI_COMPRESSION_DEFAULT;
}

// Turns a client's code back into a driver rate. Beyond the two named codes, one out of range is
// clamped rather than refused: DRI_COMPRESSION_1_BPC + 20 gives 12, and a code below
// DRI_COMPRESSION_1_BPC wraps around in the unsigned subtraction and gives 12 too.
unsigned compression_rate(unsigned code) {
  if (code == DRI_COMPRESSION_NONE) return PIPE_COMPRESSION_FIXED_RATE_NONE;
  if (code == DRI_COMPRESSION_DEFAULT) return PIPE_COMPRESSION_FIXED_RATE_DEFAULT;
  return std::min(code - DRI_COMPRESSION_1_BPC, max_bits_per_component - 1) + 1;
}

// A driver parameter, or on a driver without parameters a field of an exported handle.
template <class Field>
std::optional<uint64_t> parameter_or_handle(const dri_image& image, pipe_resource_param parameter,
                                            winsys_handle_type type, Field winsys_handle::* field) {
  // An answer here avoids the export below, which may move the storage.
  if (const std::optional<uint64_t> value = image.parameter(parameter)) return value;
  pipe_screen* driver = image.screen.screen;
  // The modifier starts out invalid, so that a driver which leaves it alone gives no modifier
  // rather than 0, which would read as linear.
  winsys_handle handle = {.type = type, .plane = image.plane, .modifier = PIPE_MODIFIER_INVALID};
  if (!driver->resource_get_handle ||
      !driver->resource_get_handle(driver, nullptr, image.resource.get(), &handle, image.handle_usage()))
    return std::nullopt;
  return handle.*field;
}

unsigned chain_length(const pipe_resource* resource) { return resource ? 1 + chain_length(resource->next.get()) : 0; }

// An empty result makes dri2_query_image fail. The caller must hold the image's texture lock, if
// it has one, because several of these answers may export a handle.
std::optional<uint64_t> attribute_of(const dri_image& image, int attribute) {
  const auto nonzero = [](uint64_t value) { return value ? std::optional(value) : std::nullopt; };
  const auto layout = [&](pipe_resource_param parameter, auto field) {
    return parameter_or_handle(image, parameter, WINSYS_HANDLE_TYPE_KMS, field);
  };
  const auto handle = [&](pipe_resource_param parameter, winsys_handle_type type) {
    return parameter_or_handle(image, parameter, type, &winsys_handle::handle);
  };
  switch (attribute) {
    case DRI_IMAGE_ATTRIB_STRIDE: return layout(PIPE_RESOURCE_PARAM_STRIDE, &winsys_handle::stride);
    case DRI_IMAGE_ATTRIB_OFFSET: return layout(PIPE_RESOURCE_PARAM_OFFSET, &winsys_handle::offset);
    case DRI_IMAGE_ATTRIB_HANDLE: return handle(PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS, WINSYS_HANDLE_TYPE_KMS);
    case DRI_IMAGE_ATTRIB_NAME: return handle(PIPE_RESOURCE_PARAM_HANDLE_TYPE_SHARED, WINSYS_HANDLE_TYPE_SHARED);
    case DRI_IMAGE_ATTRIB_FD: return handle(PIPE_RESOURCE_PARAM_HANDLE_TYPE_FD, WINSYS_HANDLE_TYPE_FD);
    case DRI_IMAGE_ATTRIB_WIDTH: return image.resource->width0;
    case DRI_IMAGE_ATTRIB_HEIGHT: return image.resource->height0;
    case DRI_IMAGE_ATTRIB_COMPONENTS: return nonzero(image.components);
    case DRI_IMAGE_ATTRIB_FOURCC: {
      const image_format* row = image_format_by_plain_format(image.format);
      // The image's own fourcc wins, and the table's is used only when that is 0. With no row
      // either, the 0 stays and becomes no answer.
      return nonzero(image.fourcc || !row ? image.fourcc : row->fourcc);
    }
    case DRI_IMAGE_ATTRIB_PLANE_COUNT:
      // The fallback counts the whole resource chain, including the buffers that an import adds
      // for the modifier.
      return image.parameter(PIPE_RESOURCE_PARAM_NPLANES).value_or(chain_length(image.resource.get()));
    case DRI_IMAGE_ATTRIB_MODIFIER_LOW:
    case DRI_IMAGE_ATTRIB_MODIFIER_HIGH: {
      const uint64_t modifier =
          layout(PIPE_RESOURCE_PARAM_MODIFIER, &winsys_handle::modifier).value_or(PIPE_MODIFIER_INVALID);
      if (modifier == PIPE_MODIFIER_INVALID) return std::nullopt;
      // The 64-bit modifier is answered in halves: 0x300000005 gives 3 for the high attribute and
      // 5 for the low one.
      return uint32_t(attribute == DRI_IMAGE_ATTRIB_MODIFIER_HIGH ? modifier >> 32 : modifier);
    }
    case DRI_IMAGE_ATTRIB_COMPRESSION_RATE: return compression_code(image.resource->compression_rate);
    default: return std::nullopt;
  }
}

bool is_importable(const dri_screen& screen, const image_format& row) {
  return supported_image_bindings(screen, row.format) || can_sample_planes(screen, row);
}

// A negative max becomes an empty span instead of wrapping to a huge size_t. Otherwise `entries`
// must have room for max elements.
template <class T>
std::span<T> list_of(T* entries, int max) {
  return {entries, size_t(std::max(max, 0))};
}

}  // namespace

uint32_t dri_image::handle_usage() const {
  return PIPE_HANDLE_USAGE_FRAMEBUFFER_WRITE | (use & DRI_IMAGE_USE_BACK_BUFFER ? PIPE_HANDLE_USAGE_EXPLICIT_FLUSH : 0);
}

std::optional<uint64_t> dri_image::parameter(pipe_resource_param parameter) const {
  pipe_screen* driver = screen.screen;
  uint64_t value;
  // `value` is uninitialised until the driver fills it, so it may be read only after the call
  // succeeds.
  if (!driver->resource_get_param ||
      !driver->resource_get_param(driver, nullptr, resource.get(), plane, 0, 0, parameter, handle_usage(), &value))
    return std::nullopt;
  return value;
}

uint32_t supported_image_bindings(const dri_screen& screen, pipe_format format) {
  uint32_t supported = 0;
  for (const uint32_t bind : {PIPE_BIND_SAMPLER_VIEW, PIPE_BIND_RENDER_TARGET})
    if (screen.supports(format, bind)) supported |= bind;
  return supported;
}

bool can_sample_planes(const dri_screen& screen, const image_format& row) {
  const auto can_sample = [&](pipe_format format) {
    return format != PIPE_FORMAT_NONE && screen.supports(format, PIPE_BIND_SAMPLER_VIEW);
  };
  // all_of is true for an empty list, so the emptiness test keeps a row without planes from
  // passing.
  return can_sample(row.combined_format) ||
         (!row.planes.empty() && std::ranges::all_of(row.planes, can_sample, &image_plane::format));
}

unsigned modifier_plane_count(const dri_screen& screen, uint32_t fourcc, uint64_t modifier) {
  const image_format* row = image_format_by_fourcc(fourcc);
  if (!row) return 0;
  // These two modifiers skip the driver's support check and take the format's own planes, so a
  // two-plane format needs two buffers. Another modifier may ask for a different number, which the
  // driver then tells.
  if (modifier == PIPE_MODIFIER_LINEAR || modifier == PIPE_MODIFIER_INVALID) return format_plane_count(row->format);
  pipe_screen* driver = screen.screen;
  if (!driver->is_dmabuf_modifier_supported ||
      !driver->is_dmabuf_modifier_supported(driver, modifier, row->format, nullptr))
    return 0;
  return driver->get_dmabuf_modifier_planes ? driver->get_dmabuf_modifier_planes(driver, modifier, row->format)
                                            : row->plane_count();
}

bool dri2_query_image(dri_image* image, int attribute, int* value) {
  std::unique_lock<simple_mutex> gl_images;
  if (image->gl_images_lock) gl_images = std::unique_lock(*image->gl_images_lock);
  const std::optional<uint64_t> answer = attribute_of(*image, attribute);
  // The answer must fit in 32 bits; one above INT_MAX reaches the client as a negative int. On
  // failure *value is left as it was.
  if (!answer || *answer > UINT32_MAX) return false;
  *value = int(*answer);
  return true;
}

bool dri2_validate_usage(dri_image* image, unsigned use) {
  if (!image) return false;
  pipe_screen* driver = image->screen.screen;
  // Only scanout, linear and cursor use are put to the driver. Other bits are dropped, so a
  // request made of them alone passes, as does one on a driver without the check.
  const uint32_t bind = bind_flags_for_use(use & (DRI_IMAGE_USE_SCANOUT | DRI_IMAGE_USE_LINEAR | DRI_IMAGE_USE_CURSOR));
  return !bind || !driver->check_resource_capability ||
         driver->check_resource_capability(driver, image->resource.get(), bind);
}

int dri2_get_capabilities(dri_screen* screen) { return screen->can_share_buffers ? DRI_IMAGE_CAP_GLOBAL_NAMES : 0; }

bool dri_query_dma_buf_formats(dri_screen* screen, int max, int* fourccs, int* count) {
  *count = 0;
  for (const image_format& row : image_formats()) {
    if (row.fourcc == fourcc_srgb_argb8888 || !is_importable(*screen, row)) continue;
    if (max > 0) fourccs[*count] = row.fourcc;
    // With a max of 0 the count never equals it, so the matching formats are counted and none is
    // written, which lets a client size its array. With a max of 10 the loop stops after the
    // tenth.
    if (++*count == max) break;
  }
  return true;
}

bool dri_query_dma_buf_modifiers(dri_screen* screen, int fourcc, int max, uint64_t* modifiers, unsigned* external_only,
                                 int* count) {
  const image_format* row = image_format_by_fourcc(fourcc);
  if (!row || !is_importable(*screen, *row)) return false;
  pipe_screen* driver = screen->screen;
  *count = driver->query_dmabuf_modifiers
               ? driver->query_dmabuf_modifiers(driver, row->format, list_of(modifiers, max), external_only)
               : 0;
  // When the driver cannot sample the format as it stands, the listed modifiers are marked
  // external-only over whatever the driver wrote. The smaller of count and max keeps the fill
  // inside the array if the driver reports more than fits.
  if (external_only && !screen->supports(row->format, PIPE_BIND_SAMPLER_VIEW))
    std::fill_n(external_only, std::min(*count, max), true);
  return true;
}

bool dri2_query_dma_buf_format_modifier_attribs(dri_screen* screen, uint32_t fourcc, uint64_t modifier, int attribute,
                                                uint64_t* value) {
  if (attribute != DRI_MODIFIER_ATTRIB_PLANE_COUNT || !screen->screen->query_dmabuf_modifiers) return false;
  const unsigned planes = modifier_plane_count(*screen, fourcc, modifier);
  if (planes) *value = planes;
  return planes != 0;
}

bool dri2_query_compression_rates(dri_screen* screen, const dri_config* config, int max, unsigned* rates, int* count) {
  if (!screen->supports(config->color_format, PIPE_BIND_RENDER_TARGET)) return false;
  pipe_screen* driver = screen->screen;
  *count = driver->query_compression_rates
               ? driver->query_compression_rates(driver, config->color_format, list_of(rates, max))
               : 0;
  // The driver's rates are rewritten in place as client codes, and only those that fit: with a
  // count of 5 and a max of 3, three entries are converted.
  for (unsigned& rate : list_of(rates, std::min(*count, max))) rate = compression_code(rate);
  return true;
}

bool dri2_query_compression_modifiers(dri_screen* screen, uint32_t fourcc, unsigned rate, int max, uint64_t* modifiers,
                                      int* count) {
  const image_format* row = image_format_by_fourcc(fourcc);
  // Rendering support is required here, unlike in dri_query_dma_buf_modifiers, which also accepts
  // formats that can only be sampled.
  if (!row || !screen->supports(row->format, PIPE_BIND_RENDER_TARGET)) return false;
  pipe_screen* driver = screen->screen;
  *count =
      driver->query_compression_modifiers
          ? driver->query_compression_modifiers(driver, row->format, compression_rate(rate), list_of(modifiers, max))
          : 0;
  return true;
}

}  // namespace brelind
