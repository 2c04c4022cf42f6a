/*
 * Helpers over the plain state structures of the driver interface. Free functions measure
 * resources and framebuffers or build view, surface and viewport templates from a few parameters,
 * while the held classes copy bound state so that it can be compared or bound again later. The
 * held classes share one rule: slots past the used count are emptied on every assignment, so
 * nothing from an earlier, longer binding lingers. None of this locks, so an object shared between
 * threads needs outside synchronisation.
 */
#include "pipe/auxiliary/state_records.h"

#include <algorithm>
#include <vector>

#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Visits the colour surfaces in slot order and the depth-stencil surface last, passing over empty
// slots, so `visit` can rely on a real surface.
template <class Visit>
void for_each_attachment(const pipe_framebuffer_state& framebuffer, Visit visit) {
  for (const ref<pipe_surface>& surface : std::span(framebuffer.cbufs, framebuffer.nr_cbufs))
    if (surface) visit(*surface);
  if (framebuffer.zsbuf) visit(*framebuffer.zsbuf);
}

bool is_64bit_integer(const pipe_vertex_element& element) {
  // A range test on the enumeration: it holds only while the 64-bit unsigned formats stay
  // contiguous there, from one component to four.
  return element.src_format >= PIPE_FORMAT_R64_UINT && element.src_format <= PIPE_FORMAT_R64G64B64A64_UINT;
}

}  // namespace

pipe_box util_level_box(const pipe_resource& resource, unsigned level) {
  // Slices of a 3-D texture shrink with the level, array layers do not: 16 slices are 4 at level
  // 2, but 6 layers stay 6. The maximum with 1 below covers resources whose array_size is 0.
  const uint32_t depth = resource.target == PIPE_TEXTURE_3D ? minify(resource.depth0, level) : resource.array_size;
  return box_3d(0, 0, 0, minify(resource.width0, level), minify(resource.height0, level), std::max(depth, 1u));
}

bool util_box_inside_resource(const pipe_resource& resource, const pipe_box& box, unsigned level) {
  const pipe_box whole = util_level_box(resource, level);
  // The sum is taken in 64 bits, so a large start plus a large size cannot wrap round and seem to
  // fit.
  const auto fits = [](int64_t start, int64_t size, int64_t limit) { return start >= 0 && start + size <= limit; };
  return fits(box.x, box.width, whole.width) && fits(box.y, box.height, whole.height) &&
         fits(box.z, box.depth, whole.depth);
}

bool util_texture_is_empty(const pipe_resource& resource) {
  return resource.target != PIPE_BUFFER && (resource.width0 == 0 || resource.height0 == 0);
}

held_framebuffer& held_framebuffer::operator=(const pipe_framebuffer_state& state) {
  state_ = state;
  // The copy above also took references to surfaces in unused slots; clearing them releases those
  // references.
  std::fill(state_.cbufs + state_.nr_cbufs, std::end(state_.cbufs), nullptr);
  return *this;
}

bool held_framebuffer::operator==(const pipe_framebuffer_state& state) const {
  // Normalises the other state through a temporary held copy, so leftovers in its unused slots
  // cannot make equal framebuffers differ.
  return held_framebuffer(state).state_ == state_;
}

// A framebuffer with colour slots, all of them empty, has no layer to draw to.
unsigned util_framebuffer_layer_count(const pipe_framebuffer_state& framebuffer) {
  if (!framebuffer.nr_cbufs && !framebuffer.zsbuf) return framebuffer.layers;
  unsigned layers = 0;
  for_each_attachment(framebuffer, [&](const pipe_surface& surface) {
    // Both layer numbers are inclusive: layers 2 to 5 make 4. The largest attachment decides the
    // count.
    layers = std::max<unsigned>(layers, surface.u.tex.last_layer - surface.u.tex.first_layer + 1);
  });
  return layers;
}

unsigned util_framebuffer_sample_count(const pipe_framebuffer_state& framebuffer) {
  unsigned samples = 0;
  for_each_attachment(framebuffer, [&](const pipe_surface& surface) {
    // The first attachment found settles the count. The larger of the surface's and the texture's
    // number is taken, as a surface may have more samples than its texture.
    if (!samples) samples = std::max<unsigned>({surface.nr_samples, surface.texture->nr_samples, 1});
  });
  return samples ? samples : std::max<unsigned>(framebuffer.samples, 1);
}

void util_flip_sample_locations(pipe_screen& screen, unsigned framebuffer_height, unsigned samples,
                                std::span<uint8_t> locations) {
  unsigned grid_width, grid_height;
  screen.get_sample_pixel_grid(&screen, samples, &grid_width, &grid_height);
  const size_t row_size = grid_width * samples;
  // Each sample of the pixel grid takes one byte. If the span is too short for the whole grid, the
  // locations stay as they are.
  if (row_size * grid_height > locations.size()) return;
  // Rows are written back into the same span, so they must be read from a copy or a later row
  // would pick up an already moved one.
  const std::vector<uint8_t> source(locations.begin(), locations.end());
  for (unsigned row = 0; row < grid_height; ++row) {
    // The row's mirror image depends on the height modulo the grid. With a grid of 2 rows, height
    // 4 swaps rows 0 and 1, while height 5 leaves both in place. The factor 2 keeps the unsigned
    // sum from going below 0.
    const unsigned flipped = (2 * grid_height - 1 - row - framebuffer_height % grid_height) % grid_height;
    std::copy_n(&source[row * row_size], row_size, &locations[flipped * row_size]);
  }
}

void held_vertex_buffers::assign(std::span<const pipe_vertex_buffer> buffers) {
  // Only trailing empty slots are dropped; a gap before a used slot is kept, so slot numbers stay
  // valid.
  count_ = unsigned(buffers.size());
  while (count_ && !buffers[count_ - 1].buffer.resource && !buffers[count_ - 1].buffer.user) --count_;
  std::fill(std::ranges::copy(buffers.first(count_), buffers_).out, std::end(buffers_), pipe_vertex_buffer{});
}

void held_stream_outputs::assign(std::span<stream_output_target* const> targets, vorl_prim prim) {
  // Runs over all slots, not just those given, so a shorter list releases the targets left from a
  // longer one. At most PIPE_MAX_SO_BUFFERS targets may be passed, because the count is stored
  // unclamped.
  for (size_t i = 0; i < PIPE_MAX_SO_BUFFERS; ++i) {
    targets_[i] = i < targets.size() ? targets[i] : nullptr;
    held_[i].reset(targets_[i]);
  }
  count_ = targets.size();
  prim_ = prim;
}

std::span<const pipe_vertex_element> util_split_64bit_vertex_elements(
    std::span<const pipe_vertex_element> elements, std::span<pipe_vertex_element, 2 * PIPE_MAX_ATTRIBS> scratch) {
  // The usual case returns the caller's own span without copying, so the result lives only as long
  // as whichever span it points into.
  if (std::ranges::none_of(elements, is_64bit_integer)) return elements;
  size_t count = 0;
  for (const pipe_vertex_element& element : elements) {
    pipe_vertex_element& first = scratch[count++] = element;
    if (!is_64bit_integer(element)) continue;
    const unsigned components = format_channel_count(element.src_format);
    // Each 64-bit component becomes two 32-bit ones, and one slot carries at most two of them. A
    // dual-slot element of three components thus becomes RGBA32 at its offset and RG32 16 bytes
    // further on.
    first.src_format = components == 1 ? PIPE_FORMAT_R32G32_UINT : PIPE_FORMAT_R32G32B32A32_UINT;
    if (!element.dual_slot) continue;

    // A second slot that the data does not reach repeats the first, rather than read beyond the element.
    pipe_vertex_element& second = scratch[count++] = first;
    if (components > 2) second.src_offset += format_block_bytes(first.src_format);
    if (components < 4) second.src_format = PIPE_FORMAT_R32G32_UINT;
  }
  return scratch.first(count);
}

pipe_sampler_view util_sampler_view_template(const pipe_resource& resource, pipe_format format) {
  const swizzle4& stored = pixel_format_description(format).swizzle;
  const auto unless_absent = [&](format_swizzle channel) {
    // A channel that the format stores as constant 0 is also read as 0, so a red-only format gives
    // 0 in green and blue. A8 is exempt and keeps the plain swizzle.
    return format != PIPE_FORMAT_A8_UNORM && stored[channel] == FORMAT_SWIZZLE_0 ? FORMAT_SWIZZLE_0 : channel;
  };
  return {
      .format = format,
      .target = resource.target,
      .swizzle_r = FORMAT_SWIZZLE_X,
      .swizzle_g = unless_absent(FORMAT_SWIZZLE_Y),
      .swizzle_b = unless_absent(FORMAT_SWIZZLE_Z),
      .swizzle_a = FORMAT_SWIZZLE_W,
      .u = {.tex = {.last_layer = uint16_t(util_level_box(resource, 0).depth - 1), .last_level = resource.last_level}}};
}

pipe_surface util_surface_template(pipe_format format, unsigned level, unsigned first_layer, unsigned layer_count) {
  // The last layer is inclusive, so `layer_count` must be at least 1: first layer 3 with 2 layers
  // gives 3 to 4.
  return {.format = format, .u = {.tex = {level, uint16_t(first_layer), uint16_t(first_layer + layer_count - 1)}}};
}

pipe_viewport_state util_viewport_for_size(float width, float height, bool invert_y) {
  // Maps clip space from -1..1 to pixels. For 200 x 100 inverted, y has scale -50 and offset 50,
  // so 1 lands on row 0 and -1 on row 100. Depth becomes z / 2 + 0.5.
  return {.scale = {width / 2, height / (invert_y ? -2 : 2), 0.5f}, .translate = {width / 2, height / 2, 0.5f}};
}

uint32_t util_format_channel_mask(pipe_format format) {
  if (!format_is_depth_or_stencil(format)) return PIPE_MASK_RGBA;
  return (format_has_depth(format) ? PIPE_MASK_Z : 0) | (format_has_stencil(format) ? PIPE_MASK_S : 0);
}

}  // namespace brelind
