/*
 * Decodes ASTC blocks to RGBA8 texels with compute shaders and, for a texture that is stored as
 * DXT5, encodes those texels again on the device. Setup uploads the constant tables and publishes
 * the transcoder in the context once each upload has succeeded; without it, decoding returns null.
 * A transcode then runs in a fixed order: decode, encode color as BC1 and alpha as BC4, stitch
 * both halves into 128-bit blocks, and copy these into the destination. Programs and partition
 * tables are made on first use and kept in the transcoder. The passes share one dispatch routine,
 * which takes over the context's compute bindings, clears them again and marks the application's
 * own state dirty.
 */
#include "gl/state_tracker/textures/astc_transcode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/program/shader_program.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/program_object_hooks.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/debug/log.h"
#include "util/format/astc_tables.h"
#include "util/format/queries.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr gl_shader_stage COMPUTE = VORL_SHADER_COMPUTE;

// The 14 two-dimensional ASTC block sizes, in the order of their decoder programs.
constexpr pipe_format astc_formats[st_astc_transcoder::astc_block_sizes] = {
    PIPE_FORMAT_ASTC_4x4,  PIPE_FORMAT_ASTC_5x4,   PIPE_FORMAT_ASTC_5x5,   PIPE_FORMAT_ASTC_6x5,  PIPE_FORMAT_ASTC_6x6,
    PIPE_FORMAT_ASTC_8x5,  PIPE_FORMAT_ASTC_8x6,   PIPE_FORMAT_ASTC_8x8,   PIPE_FORMAT_ASTC_10x5, PIPE_FORMAT_ASTC_10x6,
    PIPE_FORMAT_ASTC_10x8, PIPE_FORMAT_ASTC_10x10, PIPE_FORMAT_ASTC_12x10, PIPE_FORMAT_ASTC_12x12};

// A BC1, BC4 or BC3 block covers 4 x 4 texels.
constexpr unsigned bc_block_extent = 4;
// The encoders' workgroups: 8 x 8 blocks for BC1 and the stitcher, 4 x 4 blocks across y and z for BC4.
constexpr unsigned bc1_blocks_per_group = 8, bc4_blocks_per_group = 4, stitch_blocks_per_group = 8;
// Counts blocks, not texels, so the group count does not depend on the ASTC block size. It has to
// agree with the decoder's workgroup, as do the encoder extents above with theirs.
constexpr unsigned astc_blocks_per_group = 2;  // in each direction
// Reaches the BC1 shader as a uniform that is set once, when the program is first built.
constexpr unsigned bc1_refinement_passes = 1;
// Both encoders take their parameters from this uniform location, so their sources have to declare
// it there.
constexpr GLint encoder_parameter_location = 0;

// Rounds up, so that a partly covered block or workgroup still counts: div_up(10, 4) is 13 / 4 =
// 3, and div_up(12, 4) is 15 / 4 = 3. Zero gives zero. The divisor must not be zero.
unsigned div_up(unsigned value, unsigned divisor) { return (value + divisor - 1) / divisor; }

// The integer interpolation of BC1 decoders at index 2.
unsigned interpolated(unsigned first, unsigned second) { return (2 * first + second) / 3; }

// For each 8-bit value, searches for the pair of `bits`-wide endpoints whose interpolated color
// comes closest to it. A block of a single color can then be encoded by lookup. The search is
// exhaustive: with 6 bits it tries 64 * 64 = 4096 pairs for a value.
bc1_endpoint_table best_pairs(unsigned bits) {
  const unsigned count = 1u << bits;
  // Widens an endpoint to 8 bits by repeating its top bits below it, so that the largest one
  // reaches 255: with 5 bits, 31 gives 248 | 7 = 255. The shifts hold for 4 to 8 bits.
  const auto expand = [&](unsigned value) { return value << (8 - bits) | value >> (2 * bits - 8); };
  bc1_endpoint_table table;
  for (unsigned value = 0; value < table.size(); ++value) {
    unsigned best_error = ~0u;
    // The second endpoint varies slowest, so that of equally good pairs the one with the smaller second wins.
    for (unsigned second = 0; second < count; ++second)
      for (unsigned first = 0; first < count; ++first) {
        // Signed, because the interpolated color may lie below the value, where an unsigned
        // difference would wrap.
        const int difference = int(interpolated(expand(first), expand(second))) - int(value);
        const unsigned error = unsigned(std::abs(difference));
        // The strict comparison keeps the earliest of equally good pairs. With 5 bits, value 1
        // stays with {0, 0}, which gives 0, although {0, 1} gives (0 + 8) / 3 = 2 and is just as
        // close. Value 2 takes {0, 1}, an exact match.
        if (error < best_error) best_error = error, table[value] = {uint8_t(first), uint8_t(second)};
      }
  }
  return table;
}

// Makes a resource with one level and one layer. For a buffer, `width` is the size in bytes and
// `height` is 1. Callers test the result for null.
ref<pipe_resource> create_resource(st_context& st, pipe_texture_target target, pipe_format format, unsigned width,
                                   unsigned height, uint32_t bind) {
  const pipe_resource templ{.target = target,
                            .format = format,
                            .width0 = width,
                            .height0 = uint16_t(height),
                            .depth0 = 1,
                            .array_size = 1,
                            .usage = PIPE_USAGE_DEFAULT,
                            .bind = bind};
  // The new resource comes with a reference that belongs to the caller, so it is adopted; taking a
  // further one would leak the resource.
  return ref<pipe_resource>::adopt(st.screen->resource_create(st.screen, templ));
}

// Rows of `row_bytes` bytes, `stride` apart in `data`.
bool write_rows(st_context& st, pipe_resource& resource, const uint8_t* data, size_t stride, size_t row_bytes,
                unsigned rows) {
  // The box spans the whole resource, which the discard flag below requires: the old contents are
  // lost, so callers have to supply the full data.
  const pipe_box box =
      resource.target == PIPE_BUFFER ? box_1d(0, resource.width0) : box_2d(0, 0, resource.width0, resource.height0, 0);
  const scoped_mapping mapped(*st.pipe, resource, 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_WHOLE_RESOURCE, box);
  if (!mapped) return false;
  auto* to = reinterpret_cast<uint8_t*>(mapped.data());
  // The rows of a buffer are packed. Those of a texture lie as far apart as the driver chose for
  // this mapping, which may be more than `row_bytes`, hence the copy row by row.
  const size_t to_stride = resource.target == PIPE_BUFFER ? row_bytes : mapped.transfer().stride;
  for (unsigned row = 0; row < rows; ++row) std::memcpy(to + row * to_stride, data + row * stride, row_bytes);
  return true;
}

// `format` may differ from the resource's own. The swizzle chooses what the shader sees in each
// channel, which lets an encoder read alpha as red.
ref<pipe_sampler_view> create_view(st_context& st, pipe_resource& resource, pipe_format format,
                                   swizzle4 swizzle = identity_swizzle) {
  pipe_sampler_view templ = util_sampler_view_template(resource, format);
  templ.swizzle_r = format_swizzle(swizzle[0]);
  templ.swizzle_g = format_swizzle(swizzle[1]);
  templ.swizzle_b = format_swizzle(swizzle[2]);
  templ.swizzle_a = format_swizzle(swizzle[3]);
  return ref<pipe_sampler_view>::adopt(st.pipe->create_sampler_view(st.pipe, &resource, templ));
}

// Describes level 0 and layer 0 for writing. `format` may reinterpret the texels as another format
// of the same size: the encoders write four 16-bit integers into a texel of two 32-bit ones, and
// the decoder writes integers into a normalized texture, so that the bits arrive unconverted.
pipe_image_view written_image(pipe_resource& resource, pipe_format format) {
  return {.resource = ref(&resource),
          .format = format,
          .access = PIPE_IMAGE_ACCESS_WRITE,
          .shader_access = PIPE_IMAGE_ACCESS_WRITE,
          .u = {.tex = {}}};
}

// The compiled program at `index`, compiled and linked from `source` the first time.
gl_program* get_program(st_astc_transcoder& transcoder, unsigned index, const std::string& source,
                        void (*set_parameters)(gl_context&, shader_program&) = nullptr) {
  st_astc_transcoder::program_slot& slot = transcoder.programs[index];
  // A slot is filled only after linking has succeeded, so after a failure the next call tries
  // again.
  if (slot.compute) return slot.compute;
  gl_context& ctx = *transcoder.st.ctx;
  const char* const strings[] = {source.c_str()};
  const GLuint name =
      installed_program_object_hooks.create_shader_program_from_source(ctx, GL_COMPUTE_SHADER, 1, strings);
  shader_program* const program = name ? installed_program_object_hooks.lookup_own_shader_program(ctx, name) : nullptr;
  if (!program) return nullptr;
  const std::unique_ptr<linked_shader>& linked = program->linked_shaders[COMPUTE];
  if (!program->data->is_linked() || !linked || !linked->program) {
    print_message(message_stream::standard_error, "Linking failed:\n%s\n", program->data->info_log.c_str());
    installed_program_object_hooks.delete_shader_program(ctx, name);
    return nullptr;
  }
  // Runs once per program. The uniform values stay with the program, so later dispatches need not
  // set them.
  if (set_parameters) set_parameters(ctx, *program);
  // `compute` is a plain pointer into the linked program. It remains valid because the name is
  // kept beside it and is deleted only with the transcoder.
  slot = {name, linked->program.get()};
  return slot.compute;
}

// The spans only borrow, so the arrays behind them must live until the dispatch returns. The
// position in a span is the binding slot, counted from 0.
struct dispatch_resources {
  std::span<pipe_sampler_view* const> views;
  std::span<const pipe_shader_buffer> buffers;
  std::span<const pipe_image_view> images;
};

// Runs `grid` workgroups of the program. False means that there was no usable shader, and comes
// before any binding has been touched.
bool dispatch(st_context& st, gl_program& program, const dispatch_resources& resources,
              const std::array<uint32_t, 3>& grid) {
  // These programs use the default key, so the head of the list will do when there is one;
  // otherwise the variant is compiled now.
  st_variant* variant = program.variants ? program.variants : st_get_common_variant(st, program, {});
  if (!variant || !variant->driver_shader) return false;
  pipe_context& pipe = *st.pipe;
  const shader_info& info = program.info;
  // Only the kinds of state that the program uses are bound, and the same mask decides below what
  // is unbound and what the application has to restore.
  const dirty_flags affected = program.affected_states;
  // Cuts a span to the number of slots that the program declares, since a caller may offer more
  // than the linked shader has kept.
  const auto first = [](auto span, unsigned count) { return span.first(std::min<size_t>(span.size(), count)); };

  st.cso->bind_shader(COMPUTE, variant->driver_shader);
  // One default sampler state serves each slot. Both it and the array of pointers have to outlive
  // the bind call.
  const pipe_sampler_state sampler{};
  std::array<const pipe_sampler_state*, PIPE_MAX_SAMPLERS> samplers;
  samplers.fill(&sampler);
  if (affected & DIRTY_SAMPLER_VIEWS[COMPUTE]) {
    pipe.set_sampler_views(&pipe, COMPUTE, 0, first(resources.views, info.num_textures), 0);
    st.cso->bind_sampler_states(COMPUTE,
                                std::span(samplers).first(std::min<size_t>(info.num_textures, resources.views.size())));
  }
  if (affected & DIRTY_CONSTANTS[COMPUTE]) st_upload_constants(st, COMPUTE, &program);
  if (affected & DIRTY_SSBOS[COMPUTE])
    pipe.set_shader_buffers(&pipe, COMPUTE, 0, first(resources.buffers, info.num_ssbos), 0,
                            program.linked.storage_blocks_written);
  if (affected & DIRTY_IMAGES[COMPUTE])
    pipe.set_shader_images(&pipe, COMPUTE, 0, first(resources.images, info.num_images), 0);

  // `block` is the workgroup's size, taken from the shader, and `grid` is the number of groups.
  // The shader thus covers their product in invocations, which may reach past the image's edge.
  pipe_grid_info launch{};
  std::ranges::copy(info.workgroup_size, launch.block);
  std::ranges::copy(grid, launch.grid);
  pipe.launch_grid(&pipe, launch);

  // Unbinds what was bound, and lets the application's compute program bind its own again.
  st_bound_state::stage& bound = st.bound.stages[COMPUTE];
  // The driver's slots are emptied, so the tracker's count must fall to zero with them. A stale
  // count would describe bindings that no longer exist.
  if (affected & DIRTY_SAMPLER_VIEWS[COMPUTE]) {
    pipe.set_sampler_views(&pipe, COMPUTE, 0, {}, info.num_textures);
    bound.num_sampler_views = 0;
  }
  if (affected & DIRTY_CONSTANTS[COMPUTE]) st_upload_constants(st, COMPUTE, nullptr);
  if (affected & DIRTY_SSBOS[COMPUTE]) {
    pipe.set_shader_buffers(&pipe, COMPUTE, 0, {}, info.num_ssbos, 0);
    bound.num_shader_buffers = 0;
  }
  if (affected & DIRTY_IMAGES[COMPUTE]) {
    pipe.set_shader_images(&pipe, COMPUTE, 0, {}, info.num_images);
    bound.num_images = 0;
  }
  st.cso->bind_shader(COMPUTE, {});
  const gl_context& ctx = *st.ctx;
  // Marks what the application's program uses and this dispatch has disturbed. The shader and
  // samplers are added to the mask because they were bound here directly. An application program
  // without images, for example, gets no image flag even if this dispatch bound one. With no
  // compute program current, there is nothing to restore.
  if (const gl_program* own = ctx.shader.current_pipeline->current_program[COMPUTE].get())
    st.ctx->new_driver_state |= own->affected_states & (affected | DIRTY_CS | DIRTY_SAMPLERS[COMPUTE]);
  return true;
}

// The block size is compiled into the decoder as constants, which is why each size needs a program
// of its own.
std::string decoder_text(pipe_format format) {
  return string_printf(astc_decoder_text, format_block_width(format), format_block_height(format));
}
// The header that the encoders and the stitcher share is inserted where the text has its format
// specifier.
std::string encoder_text(const char* text) { return string_printf(text, bc_shared_header); }

// Sets one unsigned vector of N components, not N separate uniforms. N must therefore match the
// type that the shader declares.
template <size_t N>
void set_encoder_parameter(gl_context& ctx, shader_program& program, const std::array<GLuint, N>& values) {
  installed_program_object_hooks.set_uniform(ctx, &program, encoder_parameter_location, 1, values.data(),
                                             GLSL_TYPE_UINT, N, validation::on);
}
void set_bc1_parameters(gl_context& ctx, shader_program& program) {
  set_encoder_parameter(ctx, program, std::array<GLuint, 1>{bc1_refinement_passes});
}
// Channel 0, unsigned: the view puts the alpha there.
void set_bc4_parameters(gl_context& ctx, shader_program& program) {
  set_encoder_parameter(ctx, program, std::array<GLuint, 2>{0, 0});
}

// The sampler view of the partition table of a block size, made on first use.
pipe_sampler_view* partition_view(st_astc_transcoder& transcoder, unsigned width, unsigned height) {
  // The cache below is keyed by the address of the table's bytes, not by the block size, so block
  // sizes that yield the same bytes would share one view.
  const astc_partition_table table = astc_partition_table_get(width, height);
  ref<pipe_sampler_view>& view = transcoder.partition_tables[table.bytes.data()];
  if (view) return view.get();
  st_context& st = transcoder.st;
  const ref<pipe_resource> texture =
      create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R8_UINT, table.width, table.height, PIPE_BIND_SAMPLER_VIEW);
  // On failure the entry in the cache stays null, and the next call makes another attempt.
  if (!texture || !write_rows(st, *texture, table.bytes.data(), table.width, table.width, table.height)) return nullptr;
  view = create_view(st, *texture, PIPE_FORMAT_R8_UINT);
  return view.get();
}

}  // namespace

// Computed on the first call and kept for the life of the process. BC1 stores red and blue in 5
// bits and green in 6, hence the two tables.
const std::array<bc1_endpoint_table, 2>& bc1_single_color_tables() {
  static const std::array<bc1_endpoint_table, 2> tables = {best_pairs(5), best_pairs(6)};
  return tables;
}

// Deletes the programs through the GL context, which must therefore still be alive when the
// transcoder goes.
st_astc_transcoder::~st_astc_transcoder() {
  for (const program_slot& slot : programs)
    if (slot.name) installed_program_object_hooks.delete_shader_program(*st.ctx, slot.name);
}

// Builds the transcoder in a local pointer. If an upload fails, the early return destroys it and
// the context's pointer is left as it was. No program is compiled here.
bool st_init_astc_transcoder(st_context& st) {
  auto transcoder = std::make_unique<st_astc_transcoder>(st);

  // The endpoint tables as float pairs, the 5-bit table first.
  std::vector<float> endpoints;
  // The order is what the BC1 shader indexes by: table, then value, then first and second
  // endpoint. An entry takes 8 bytes; {0, 1} becomes 0.0 and 1.0.
  for (const bc1_endpoint_table& table : bc1_single_color_tables())
    for (const bc1_endpoint_pair& pair : table)
      endpoints.insert(endpoints.end(), {float(pair.first), float(pair.second)});
  const uint32_t endpoint_bytes = uint32_t(endpoints.size() * sizeof(float));
  transcoder->endpoint_buffer =
      create_resource(st, PIPE_BUFFER, PIPE_FORMAT_R8_UNORM, endpoint_bytes, 1, PIPE_BIND_SHADER_BUFFER);
  if (!transcoder->endpoint_buffer ||
      !write_rows(st, *transcoder->endpoint_buffer, reinterpret_cast<const uint8_t*>(endpoints.data()), endpoint_bytes,
                  endpoint_bytes, 1))
    return false;

  // The order of the views becomes the decoder's binding order, as the index here is the slot used
  // at dispatch.
  for (unsigned i = 0; const astc_lut_view& table : astc_lut_views()) {
    const auto bytes = uint32_t(table.size);
    const ref<pipe_resource> buffer =
        create_resource(st, PIPE_BUFFER, PIPE_FORMAT_R8_UNORM, bytes, 1, PIPE_BIND_SAMPLER_VIEW);
    if (!buffer || !write_rows(st, *buffer, static_cast<const uint8_t*>(table.data), bytes, bytes, 1)) return false;
    pipe_sampler_view templ = util_sampler_view_template(*buffer, table.format);
    // Offset and size are in bytes, so the view covers the full buffer whatever the size of the
    // format's elements.
    templ.u.buf = {0, bytes};
    transcoder->lookup_tables[i] =
        ref<pipe_sampler_view>::adopt(st.pipe->create_sampler_view(st.pipe, buffer.get(), templ));
    // The index advances only after the view just stored has been tested.
    if (!transcoder->lookup_tables[i++]) return false;
  }
  st.astc_transcoder = std::move(transcoder);
  return true;
}

// Gives a new RGBA8 texture of `width` x `height` texels, or null if the transcoder is absent, the
// format is not in the list of 2-D ASTC formats, or a step fails. `astc` must hold the blocks for
// that size, including those that are only partly covered at the right and bottom edges.
ref<pipe_resource> st_decode_astc_on_device(st_context& st, const_pixel_rows astc, pipe_format format, unsigned width,
                                            unsigned height) {
  st_astc_transcoder* transcoder = st.astc_transcoder.get();
  if (!transcoder) return {};
  // An sRGB format uses the decoder of its linear counterpart. The result is a plain UNORM texture
  // that holds the encoded values, without conversion to linear.
  const pipe_format linear = format_to_linear(format);
  const auto* found = std::ranges::find(astc_formats, linear);
  if (found == std::end(astc_formats)) return {};
  const unsigned block_width = format_block_width(linear), block_height = format_block_height(linear);
  // The position in the format list selects the program slot: 5x4 is second, so it uses the first
  // decoder slot plus 1. Reordering the list is harmless only while the slots are used through it.
  gl_program* decoder = get_program(
      *transcoder, st_astc_transcoder::first_astc_decoder + unsigned(found - astc_formats), decoder_text(linear));
  if (!decoder) return {};
  pipe_sampler_view* partitions = partition_view(*transcoder, block_width, block_height);
  if (!partitions) return {};

  // With 4x4 blocks, a width of 10 needs 3 blocks, and these need div_up(3, 2) = 2 workgroups.
  const unsigned blocks_across = div_up(width, block_width), blocks_down = div_up(height, block_height);
  constexpr size_t astc_block_bytes = 16;
  // A texel of this texture is one 16-byte ASTC block, so the shader fetches a block with a single
  // read and the texture's size is counted in blocks.
  const ref<pipe_resource> payload = create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_UINT, blocks_across,
                                                     blocks_down, PIPE_BIND_SAMPLER_VIEW);
  if (!payload ||
      !write_rows(st, *payload, astc.data, size_t(astc.stride), blocks_across * astc_block_bytes, blocks_down))
    return {};
  const ref<pipe_sampler_view> payload_view = create_view(st, *payload, PIPE_FORMAT_R32G32B32A32_UINT);
  // The decoded texels are written as an image and read back through a view.
  ref<pipe_resource> decoded = create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, width, height,
                                               PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE);
  if (!payload_view || !decoded) return {};

  std::array<pipe_sampler_view*, 7> decoder_views;
  // The lookup tables take slots 0 to 4, the partition table 5 and the payload 6, in the order of
  // the decoder's bindings. The array starts uninitialised, so the lookup tables have to fill
  // exactly the first five.
  for (unsigned i = 0; i < transcoder->lookup_tables.size(); ++i) decoder_views[i] = transcoder->lookup_tables[i].get();
  decoder_views[5] = partitions;
  decoder_views[6] = payload_view.get();
  const pipe_image_view decoded_image = written_image(*decoded, PIPE_FORMAT_R8G8B8A8_UINT);
  if (!dispatch(st, *decoder, {.views = decoder_views, .images = {&decoded_image, 1}},
                {div_up(blocks_across, astc_blocks_per_group), div_up(blocks_down, astc_blocks_per_group), 1}))
    return {};
  // Makes the image writes visible to texture reads, so the caller may sample the result at once.
  st.pipe->memory_barrier(st.pipe, PIPE_BARRIER_TEXTURE);
  return decoded;
}

// Fills one level and layer of `destination`. Nothing is written there before the final copy, so
// false leaves the destination unchanged and the caller can still fill it in another way.
bool st_transcode_astc_to_dxt5(st_context& st, const_pixel_rows astc, pipe_format format, pipe_resource& destination,
                               unsigned level, unsigned layer) {
  // The size comes from the destination level, and the ASTC data must describe the same size. A
  // base width of 100 gives 12 at level 3; small levels stop at 1.
  const unsigned width = std::max(destination.width0 >> level, 1u);
  const unsigned height = std::max(unsigned(destination.height0) >> level, 1u);
  const ref<pipe_resource> decoded = st_decode_astc_on_device(st, astc, format, width, height);
  if (!decoded) return false;
  // Not null here: decoding would have failed without a transcoder.
  st_astc_transcoder* transcoder = st.astc_transcoder.get();

  gl_program* bc1 =
      get_program(*transcoder, st_astc_transcoder::bc1_encoder, encoder_text(bc1_encoder_text), set_bc1_parameters);
  gl_program* bc4 =
      get_program(*transcoder, st_astc_transcoder::bc4_encoder, encoder_text(bc4_encoder_text), set_bc4_parameters);
  gl_program* stitcher = get_program(*transcoder, st_astc_transcoder::bc3_stitcher, encoder_text(bc3_stitcher_text));
  // The programs are fetched before the intermediate textures are made, so a compile failure costs
  // no allocation for them.
  if (!bc1 || !bc4 || !stitcher) return false;

  const unsigned blocks_x = div_up(width, bc_block_extent), blocks_y = div_up(height, bc_block_extent);
  constexpr uint32_t block_bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE;
  // One texel holds one 64-bit block, for color here and for alpha below. The result's texels hold
  // both halves in 128 bits.
  const ref<pipe_resource> color_blocks =
      create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32_UINT, blocks_x, blocks_y, block_bind);
  const ref<pipe_resource> alpha_blocks =
      create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32_UINT, blocks_x, blocks_y, block_bind);
  const ref<pipe_resource> result =
      create_resource(st, PIPE_TEXTURE_2D, PIPE_FORMAT_R32G32B32A32_UINT, blocks_x, blocks_y, block_bind);
  if (!color_blocks || !alpha_blocks || !result) return false;

  {
    // Sampled as UNORM, so the encoder sees values from 0 to 1, although the decoder wrote
    // integers.
    const ref<pipe_sampler_view> colors = create_view(st, *decoded, PIPE_FORMAT_R8G8B8A8_UNORM);
    if (!colors) return false;
    pipe_sampler_view* views[] = {colors.get()};
    const pipe_shader_buffer endpoints{transcoder->endpoint_buffer, 0, transcoder->endpoint_buffer->width0};
    const pipe_image_view image = written_image(*color_blocks, PIPE_FORMAT_R16G16B16A16_UINT);
    // A group covers 4 * 8 = 32 texels in each direction, so a width of 100 takes div_up(100, 32)
    // = 4 groups.
    if (!dispatch(st, *bc1, {views, {&endpoints, 1}, {&image, 1}},
                  {div_up(width, bc_block_extent * bc1_blocks_per_group),
                   div_up(height, bc_block_extent * bc1_blocks_per_group), 1}))
      return false;
  }
  {
    // Moves alpha into red, the channel that the BC4 parameters select; green and blue read as 0
    // and alpha as 1.
    const ref<pipe_sampler_view> alpha = create_view(st, *decoded, PIPE_FORMAT_R8G8B8A8_UNORM, make_swizzle("w001"));
    if (!alpha) return false;
    pipe_sampler_view* views[] = {alpha.get()};
    const pipe_image_view image = written_image(*alpha_blocks, PIPE_FORMAT_R16G16B16A16_UINT);
    // The BC4 shader spreads its blocks over y and z, so x has one group and the image's width
    // goes to the second place. A group covers 4 * 4 = 16 texels, and a width of 100 takes 7
    // groups.
    if (!dispatch(st, *bc4, {.views = views, .images = {&image, 1}},
                  {1, div_up(width, bc_block_extent * bc4_blocks_per_group),
                   div_up(height, bc_block_extent * bc4_blocks_per_group)}))
      return false;
  }
  // One barrier serves both encoders: they read the same decoded texture and write separate ones,
  // so neither waits for the other. The stitcher samples both outputs and needs the writes
  // finished.
  st.pipe->memory_barrier(st.pipe, PIPE_BARRIER_TEXTURE);
  {
    const ref<pipe_sampler_view> colors = create_view(st, *color_blocks, PIPE_FORMAT_R32G32_UINT, make_swizzle("xy01"));
    const ref<pipe_sampler_view> alphas = create_view(st, *alpha_blocks, PIPE_FORMAT_R32G32_UINT, make_swizzle("xy01"));
    if (!colors || !alphas) return false;
    // Color goes in slot 0 and alpha in slot 1. Swapping them would exchange the halves of the
    // blocks.
    pipe_sampler_view* views[] = {colors.get(), alphas.get()};
    const pipe_image_view image = written_image(*result, PIPE_FORMAT_R32G32B32A32_UINT);
    if (!dispatch(st, *stitcher, {.views = views, .images = {&image, 1}},
                  {div_up(blocks_x, stitch_blocks_per_group), div_up(blocks_y, stitch_blocks_per_group), 1}))
      return false;
  }

  // Copies bits, not colors: a 128-bit texel of the source becomes one compressed block. The box
  // is therefore in blocks, 3 across for a level 12 texels wide.
  st.pipe->resource_copy_region(st.pipe, &destination, level, 0, 0, layer, result.get(), 0,
                                box_2d(0, 0, blocks_x, blocks_y, 0));
  return true;
}

}  // namespace brelind
