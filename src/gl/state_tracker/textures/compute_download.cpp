/*
 * Reads a texture image back by running a compute shader that fetches each texel, converts it and
 * stores it in a buffer in the layout of the requested format and type.
 * st_compute_download_texture turns away what the shader cannot do, picks the view and destination
 * formats and hands a download_job to run. That packs the conversion into four words, takes a
 * shader from the cache in the shared st_pbo_state and dispatches it. The result lands in the pack
 * buffer itself when its layout allows, else in a staging buffer that copy_out spreads over the
 * destination. A false result means that no pixel has been written, so the caller can still use
 * another way.
 */
#include "gl/state_tracker/textures/compute_download.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/opt/memory/inline_uniforms.h"
#include "gl/formats/format_info.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/client_image.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/textures/pbo.h"
#include "gl/state_tracker/textures/resources.h"
#include "gl/state_tracker/textures/staging.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr gl_shader_stage COMPUTE = VORL_SHADER_COMPUTE;

// The fields of the parameter block, as the shader decodes them.
struct download_fields {
  unsigned x_offset, y_offset, width, height, depth;
  bool invert;
  unsigned block_size;  // bytes of one destination pixel; 0 below 8 bits
  // In convert, r11g11b10_or_sint selects the signed path only when `integer` is set too. In
  // store_converted it selects the 11-11-10 float packing, and only for an irregular layout.
  bool clamp, r11g11b10_or_sint, r9g9b9e5, swap;
  unsigned alignment;  // of rows: 1, 2, 4 or 8
  unsigned component_bits;
  unsigned channels;
  std::array<unsigned, 4> bits;  // of each destination channel
  bool normalized, integer;
};

constexpr unsigned field_max = 0xffff;
constexpr unsigned max_block_size = 128;
constexpr unsigned max_alignment = 8;
constexpr unsigned max_component_bits = 64;
constexpr unsigned max_channel_bits = 32;
constexpr unsigned channel_bits_width = 6;
// The largest value of a channel of R9G9B9E5: a 9-bit mantissa of all ones at the top exponent.
constexpr double max_rgb9e5 = 65408.0;

// Word 0: x | y << 16; word 1: width | height << 16; word 2: depth, then byte 10 (invert, block size - 1) and byte 11
// (clamp, r11g11b10 or sint, r9g9b9e5, swap, log2 of the alignment, component size code); word 3: byte 12 (channels
// - 1, bits 0), byte 13 (normalized, integer, bits 1), byte 14 (bits 2), byte 15 (bits 3).
namespace layout {
// byte10 and byte11 are shifts within word 2, and byte13 to byte15 within word 3. The names that
// end in _shift count from the start of their byte. encode and the shader's decode both use these
// constants, so a field moves in both at once.
constexpr unsigned half = 16, byte10 = 16, byte11 = 24, byte13 = 8, byte14 = 16, byte15 = 24;
constexpr unsigned block_shift = 1, r11_shift = 1, r9_shift = 2, swap_shift = 3, alignment_shift = 4,
                   component_shift = 6, bits0_shift = 2, integer_shift = 1, bits1_shift = 2;
constexpr unsigned byte_mask = 0xff, component_code_mask = 3, alignment_mask = 3, channels_mask = 3, block_mask = 0x7f;
}  // namespace layout

// Keeps a value within its 16 bits, so that it cannot spill into the field above it: -3 becomes 0
// and 70000 becomes 65535.
unsigned saturated(int64_t value) { return unsigned(std::clamp<int64_t>(value, 0, field_max)); }

compute_download_params encode(const download_fields& f) {
  using namespace layout;
  // The block size is stored less one, so that 1 to 128 fit in seven bits. A size of 0 is stored
  // like a size of 1, which keeps the shader's block size above zero.
  const unsigned byte10_value = unsigned(f.invert) | (f.block_size ? f.block_size - 1 : 0) << block_shift;
  // The alignment has to be a power of two, as only its exponent is kept: 4 is stored as 2.
  // Component sizes of 8, 16 and 32 bits become codes 0, 1 and 2, which the shader turns back with
  // 8 << code.
  const unsigned byte11_value = unsigned(f.clamp) | unsigned(f.r11g11b10_or_sint) << r11_shift |
                                unsigned(f.r9g9b9e5) << r9_shift | unsigned(f.swap) << swap_shift |
                                unsigned(std::countr_zero(f.alignment)) << alignment_shift |
                                ((f.component_bits >> 4) & component_code_mask) << component_shift;
  const unsigned byte12_value = (f.channels - 1) | f.bits[0] << bits0_shift;
  const unsigned byte13_value =
      unsigned(f.normalized) | unsigned(f.integer) << integer_shift | f.bits[1] << bits1_shift;
  // For R8G8B8A8_UNORM with depth 1, alignment 4 and no swapping, byte 10 is (4 - 1) << 1 = 0x06
  // and byte 11 is 1 | 2 << 4 = 0x21, so word 2 is 0x21060001. Byte 12 is 3 | 8 << 2 = 0x23 and
  // byte 13 is 1 | 8 << 2 = 0x21, so word 3 is 0x08082123.
  return {f.x_offset | f.y_offset << half, f.width | f.height << half,
          f.depth | byte10_value << byte10 | byte11_value << byte11,
          byte12_value | byte13_value << byte13 | f.bits[2] << byte14 | f.bits[3] << byte15};
}

// The size in bits of each channel of the format, 0 for those it lacks.
std::array<unsigned, 4> channel_bits(const format_description& d) {
  std::array<unsigned, 4> bits{};
  for (unsigned i = 0; i < bits.size(); ++i) bits[i] = d.channel[i].size;
  return bits;
}

// Whether the channels have sizes of their own, or ones that are not whole bytes.
bool is_irregular(const std::array<unsigned, 4>& bits, unsigned channels) {
  // 8-8-8-8 and 16-16 are regular. 5-6-5 is not, and neither is 32-8-24, whose sizes are whole
  // bytes but differ.
  for (unsigned i = 0; i < channels; ++i)
    if (bits[i] != bits[0] || bits[i] % 8) return true;
  return false;
}

// The fields that the destination format and the pack state give.
download_fields describe(pipe_format source, pipe_format destination, const pixelstore_attrib& pack) {
  const format_description& d = pixel_format_description(destination);
  download_fields f{};
  f.channels = d.channel_count;
  f.bits = channel_bits(d);
  const bool irregular = is_irregular(f.bits, f.channels);
  const bool all_bytes = std::ranges::all_of(std::span(f.bits).first(f.channels), [](unsigned b) { return b == 8; });
  f.block_size = d.block_bits < 8 ? 0 : d.block_bits / 8;
  // Swapping means nothing for single bytes, so it is dropped when the channels are bytes and also
  // when the whole pixel is one, as with 3-3-2. A 5-6-5 pixel is swapped as one 16-bit unit.
  f.swap = !all_bytes && pack.swap_bytes && d.block_bits != 8;
  // An irregular pixel is stored as one unit, so its component is the whole block: 16 bits for
  // 5-6-5. R16G16B16A16 gives 64 / 4 = 16 bits.
  f.component_bits = irregular ? d.block_bits : d.block_bits / f.channels;
  const bool sint = format_is_pure_sint(destination);
  // For a signed integer destination, clamping is set only when the source is neither signed
  // integer nor snorm. convert then limits the value as an unsigned number, so a large unsigned
  // texel does not pass for a negative one.
  f.clamp = d.is_unorm || format_is_pure_uint(destination) ||
            (sint && !format_is_pure_sint(source) && !pixel_format_description(source).is_snorm);
  f.r11g11b10_or_sint = destination == PIPE_FORMAT_R11G11B10_FLOAT || sint;
  f.r9g9b9e5 = destination == PIPE_FORMAT_R9G9B9E5_FLOAT;
  f.normalized = d.is_unorm || d.is_snorm;
  f.integer = format_is_pure_integer(destination);
  // Both ends are limited because encode has two bits for the exponent, enough for 1, 2, 4 and 8.
  f.alignment = std::clamp(unsigned(pack.alignment), 1u, max_alignment);
  f.invert = pack.invert;
  return f;
}

// The component count of the shader: the destination's channels, or one for a packed layout.
unsigned component_count(pipe_format destination) {
  // An irregular format counts as one component because the shader packs its channels together
  // before storing: 5-6-5 gives 1 and 8-8-8-8 gives 4. Formats with one channel share that shader
  // and are told apart inside it.
  const format_description& d = pixel_format_description(destination);
  return is_irregular(channel_bits(d), d.channel_count) ? 1 : d.channel_count;
}

enum target_index : uint32_t {
  target_1d = 1,
  target_2d,
  target_3d,
  target_cube,
  target_1d_array,
  target_2d_array,
  target_none = 255
};

target_index index_of(pipe_texture_target target) {
  switch (target) {
    case PIPE_TEXTURE_1D: return target_1d;
    case PIPE_TEXTURE_2D: return target_2d;
    case PIPE_TEXTURE_3D: return target_3d;
    case PIPE_TEXTURE_CUBE: return target_cube;
    case PIPE_TEXTURE_1D_ARRAY: return target_1d_array;
    case PIPE_TEXTURE_2D_ARRAY: return target_2d_array;
    default: return target_none;
  }
}

// Invocations of a workgroup: a row of a 1-D source, else a square of texels.
std::array<uint16_t, 3> workgroup_size(pipe_texture_target target) {
  // grid_of divides the box by these same numbers, so the shader and the dispatch agree on the
  // size of a group.
  return target == PIPE_TEXTURE_1D ? std::array<uint16_t, 3>{64, 1, 1} : std::array<uint16_t, 3>{8, 8, 1};
}

constexpr unsigned key_component_shift = 3;
uint32_t shader_key(pipe_texture_target target, unsigned components) {
  // The valid indices go up to 6 and so fit in the three bits below the component count. A 2-D
  // source with four components has the key 2 | 4 << 3 = 34. target_none would run into the count,
  // and the entry point returns before a key is made from it.
  return index_of(target) | components << key_component_shift;
}

// A 1-D array counts two, because its layer is addressed by y. With fewer than three coordinates
// the shader takes the depth as 1.
unsigned coordinate_count(pipe_texture_target target) {
  switch (target) {
    case PIPE_TEXTURE_1D: return 1;
    case PIPE_TEXTURE_3D:
    case PIPE_TEXTURE_2D_ARRAY: return 3;
    default: return 2;
  }
}

// The generic shader of one target and component count; the parameter block drives the conversion.
class download_shader_builder {
 public:
  download_shader_builder(st_context& st, pipe_texture_target target, unsigned components)
      : target_(target), components_(components), b_(st_begin_builtin_shader(st, COMPUTE, "%s", "convert")) {
    // The shader uses one storage buffer for the pixels and one uniform vector for the parameter
    // block; run binds both at slot 0.
    shader_info& info = b_.shader->info;
    info.workgroup_size = workgroup_size(target);
    info.num_ssbos = 1;
    b_.shader->num_uniforms = 1;
  }

  nir_shader* build() {
    // decode fills the members that the rest of the builder reads, so it has to run first.
    decode();
    nir_def* id = b_.load_global_invocation_id();
    nir_def *x = b_.channel(id, 0), *y = b_.channel(id, 1), *z = b_.channel(id, 2);
    // Groups are whole, so a width of 10 can start 16 invocations in a row. Those outside the box
    // must not store, or they would write over the next row or past the end of the buffer.
    nir_def* inside = b_.iand(b_.iand(b_.ult(x, width_), b_.ult(y, height_)), b_.ult(z, depth_));
    b_.if_then(inside, [&] {
      nir_def* texel = fetch(x, y, z);
      // The stride has to be the one that run computes on the CPU with the tight packing. Three
      // RGB8 texels take 9 bytes, and an alignment of 4 makes the row 12.
      nir_def* row_stride = b_.imul(width_, block_size_);
      row_stride = b_.bcsel(b_.uge(alignment_, 2), align_up(row_stride, alignment_), row_stride);
      nir_def* image_stride = b_.imul(row_stride, height_);
      nir_def* address =
          b_.iadd(b_.iadd(b_.imul(x, block_size_), b_.imul(y, b_.bcsel(invert_, b_.ineg(row_stride), row_stride))),
                  b_.imul(z, image_stride));
      store_converted(convert(texel), address);
    });
    return b_.shader;
  }

 private:
  nir_def* field(nir_def* word, unsigned shift, unsigned mask) { return b_.iand_imm(b_.ushr_imm(word, shift), mask); }
  nir_def* flag(nir_def* word, unsigned shift) { return b_.ine(field(word, shift, 1), 0); }
  nir_def* align_up(nir_def* value, nir_def* alignment) {
    // Adding ~0 subtracts one in 32-bit arithmetic, which gives the mask of a power of two. For 9
    // and an alignment of 4, (9 + 3) & ~3 is 12.
    nir_def* mask = b_.iadd_imm(alignment, ~0ull);
    return b_.iand(b_.iadd(value, mask), b_.inot(mask));
  }

  void decode() {
    using namespace layout;
    nir_def* params = b_.load_uniform(0, {.components = 4, .dest_type = nir_type_uint32, .range = 1});
    nir_def *w0 = b_.channel(params, 0), *w1 = b_.channel(params, 1), *w2 = b_.channel(params, 2),
            *w3 = b_.channel(params, 3);
    x_offset_ = field(w0, 0, field_max);
    // A 1-D source has no second coordinate, so constants replace the fields and the shader need
    // not read them.
    y_offset_ = target_ == PIPE_TEXTURE_1D ? b_.imm_int(0) : field(w0, half, field_max);
    width_ = field(w1, 0, field_max);
    height_ = target_ == PIPE_TEXTURE_1D ? b_.imm_int(1) : field(w1, half, field_max);
    depth_ = coordinate_count(target_) < 3 ? b_.imm_int(1) : field(w2, 0, field_max);
    nir_def *byte10_value = field(w2, byte10, byte_mask), *byte11_value = field(w2, byte11, byte_mask);
    invert_ = flag(byte10_value, 0);
    // Seven bits plus one reach 128 at most, so this limit changes no value. The same goes for the
    // limits on the alignment and the component size below. The channel sizes have six bits, and
    // there the limit of 32 can take effect.
    block_size_ = b_.umin(b_.iadd_imm(field(byte10_value, block_shift, block_mask), 1), max_block_size);
    clamp_ = flag(byte11_value, 0);
    r11_or_sint_ = flag(byte11_value, r11_shift);
    r9_ = flag(byte11_value, r9_shift);
    swap_ = flag(byte11_value, swap_shift);
    alignment_ = b_.umin(b_.ishl(b_.imm_int(1), field(byte11_value, alignment_shift, alignment_mask)), max_alignment);
    component_bits_ =
        b_.umin(b_.ishl(b_.imm_int(8), field(byte11_value, component_shift, component_code_mask)), max_component_bits);
    nir_def *byte12_value = field(w3, 0, byte_mask), *byte13_value = field(w3, byte13, byte_mask);
    channels_ = b_.iadd_imm(field(byte12_value, 0, channels_mask), 1);
    normalized_ = flag(byte13_value, 0);
    integer_ = flag(byte13_value, integer_shift);
    const unsigned bits_mask = (1u << channel_bits_width) - 1;
    bits_ = b_.umin(b_.vec({field(byte12_value, bits0_shift, bits_mask), field(byte13_value, bits1_shift, bits_mask),
                            field(w3, byte14, bits_mask), field(w3, byte15, bits_mask)}),
                    max_channel_bits);
  }

  nir_def* fetch(nir_def* x, nir_def* y, nir_def* z) {
    nir_variable* sampler =
        nir_variable_create(b_.shader, nir_var_uniform, st_pbo_sampler_type(target_, pbo_conversion::none), "sampler");
    // Binding 0 is the slot where run places the view.
    sampler->data.binding = 0;
    sampler->data.explicit_binding = true;
    nir_def* deref = &b_.deref_var(sampler)->def;
    const unsigned n = coordinate_count(target_);
    nir_def* cx = b_.iadd(x, x_offset_);
    // The third coordinate has no offset because the view already starts at the first layer of the
    // box, and a 3-D source that starts at another slice is refused by the entry point.
    nir_def* coord = n == 1   ? cx
                     : n == 2 ? b_.vec({cx, b_.iadd(y, y_offset_)})
                              : b_.vec({cx, b_.iadd(y, y_offset_), z});
    const bool arrayed = target_ == PIPE_TEXTURE_1D_ARRAY || target_ == PIPE_TEXTURE_2D_ARRAY;
    const glsl_sampler_dim dim = target_ == PIPE_TEXTURE_1D || target_ == PIPE_TEXTURE_1D_ARRAY ? GLSL_SAMPLER_DIM_1D
                                 : target_ == PIPE_TEXTURE_3D                                   ? GLSL_SAMPLER_DIM_3D
                                                                                                : GLSL_SAMPLER_DIM_2D;
    // The view holds only the source level, so level 0 of the view is that level. Texels are
    // fetched without filtering, as raw values that convert reads as floats or integers according
    // to the flags.
    return b_.tex({.op = nir_texop_txf,
                   .sampler_dim = dim,
                   .dest_type = nir_type_float32,
                   .coord_components = uint8_t(n),
                   .is_array = arrayed},
                  {{nir_tex_src_texture_deref, deref},
                   {nir_tex_src_sampler_deref, deref},
                   {nir_tex_src_coord, coord},
                   {nir_tex_src_lod, b_.imm_int(0)}});
  }

  nir_def* convert(nir_def* texel) {
    // The largest value of each channel: 8 bits give 255, and a channel that is absent gives 0. 32
    // bits are chosen apart, because NIR takes a shift count modulo 32 and the formula would give
    // 0.
    nir_def* unsigned_max =
        b_.bcsel(b_.uge(bits_, max_channel_bits), b_.imm_int(~0u), b_.iadd_imm(b_.ishl(b_.imm_int(1), bits_), ~0ull));
    nir_def* signed_max = b_.ushr_imm(unsigned_max, 1);
    // Rounds to the nearest even, so 0.5 in 8 bits is 127.5 and becomes 128.
    nir_def* unorm = b_.f2u(b_.fround_even(b_.fmul(b_.fsat(texel), b_.u2f(unsigned_max, 32))), 32);
    // The scale is the positive maximum, so -1.0 in 8 bits becomes -127 and -128 is not produced.
    nir_def* snorm = b_.f2i(b_.fround_even(b_.fmul(b_.fclamp(texel, -1.0, 1.0), b_.i2f(signed_max, 32))), 32);
    // With clamping the value is read as unsigned and has only an upper limit. Without it the
    // range is the full signed one, -128 to 127 for 8 bits.
    nir_def* sint =
        b_.bcsel(clamp_, b_.umin(texel, signed_max), b_.iclamp(texel, b_.isub(b_.ineg(signed_max), 1), signed_max));
    nir_def* uint = b_.bcsel(clamp_, b_.umin(texel, unsigned_max), texel);
    nir_def* half = nir_format_float_to_half(b_, texel);
    // The first channel's size decides for all of them: 16 bits hold halves, and any other size
    // keeps the 32-bit float for the packing or the store.
    nir_def* plain = b_.bcsel(b_.ieq(b_.channel(bits_, 0), 16), half, texel);
    // Each conversion has been worked out by now and these selections keep one. In a specialised
    // shader the flags are constants, so the selection no longer depends on the parameter block.
    return b_.bcsel(normalized_, b_.bcsel(clamp_, unorm, snorm),
                    b_.bcsel(integer_, b_.bcsel(r11_or_sint_, sint, uint), plain));
  }

  void store_converted(nir_def* value, nir_def* address) {
    // More than one component means a regular layout, as component_count returns 1 for an
    // irregular one, so none of the tests below are needed.
    if (components_ > 1) return store_swapped(b_.trim(value, components_), address, false);
    // Repeats the test of is_irregular inside the shader, since the generic shader serves both R32
    // and 5-6-5. It starts at channel 1 and passes over channels that the format lacks, so a
    // format of one channel comes out regular.
    nir_def* irregular = b_.imm_bool(false);
    for (unsigned i = 1; i < 4; ++i) {
      nir_def* bits = b_.channel(bits_, i);
      nir_def* differs = b_.ior(b_.ine(bits, b_.channel(bits_, 0)), b_.ine(b_.iand_imm(bits, 7), 0));
      irregular = b_.ior(irregular, b_.iand(b_.ult(b_.imm_int(i), channels_), differs));
    }
    b_.if_else(
        irregular,
        [&] {
          b_.if_else(
              r11_or_sint_, [&] { store_swapped(nir_format_pack_11f11f10f(b_, b_.trim(value, 3)), address, true); },
              [&] {
                b_.if_else(
                    r9_,
                    [&] {
                      // Negative values have no encoding in this format, and larger ones would
                      // exceed its top value, so both are limited before packing.
                      nir_def* rgb = b_.fclamp(b_.trim(value, 3), 0.0, max_rgb9e5);
                      store_swapped(nir_format_pack_r9g9b9e5(b_, rgb), address, true);
                    },
                    [&] {
                      b_.if_else(
                          b_.ieq(b_.channel(bits_, 0), max_channel_bits),
                          [&] {
                            // When the first channel fills 32 bits the others go into a second
                            // word. For sizes 32-8-24 the pixel is two words, the second holding 8
                            // and 24 bits.
                            nir_def* rest = nir_format_pack_uint_by_widths(b_, b_.swizzle(value, {1, 2, 3}),
                                                                           b_.swizzle(bits_, {1, 2, 3}));
                            store_swapped(b_.vec({b_.channel(value, 0), rest}), address, true);
                          },
                          [&] { store_swapped(nir_format_pack_uint_by_widths(b_, value, bits_), address, true); });
                    });
              });
        },
        [&] { store_swapped(b_.channel(value, 0), address, false); });
  }

  // The bytes of each component reversed, when the application asks for swapped bytes.
  void store_swapped(nir_def* value, nir_def* address, bool irregular) {
    // The bytes of one stored unit: R16G16B16A16 has 8 / 4 = 2, 5-6-5 has 2 / 1 = 2, and a 32-8-24
    // pixel, which comes as two words, has 8 / 2 = 4.
    const unsigned count = value->num_components;
    nir_def* component_bytes = b_.udiv(block_size_, b_.imm_int(count));
    // 0x1234 becomes 0x3412. The mask also removes whatever the shift has pushed above 16 bits.
    nir_def* swapped16 = b_.ior(b_.iand_imm(b_.ishl(value, 8), 0xff00), b_.iand_imm(b_.ushr(value, 8), 0xff));
    nir_def* swapped32 = b_.ior(b_.ior(b_.ishl(value, 24), b_.iand_imm(b_.ishl(value, 8), 0xff0000)),
                                b_.ior(b_.iand_imm(b_.ushr(value, 8), 0xff00), b_.ushr(value, 24)));
    // Sizes other than 2 take the 32-bit form. Single bytes reach it too, but describe leaves the
    // swap flag off for them, so the result is not used.
    nir_def* swapped = b_.bcsel(b_.ieq(component_bytes, 2), swapped16, swapped32);
    store_sized(b_.bcsel(swap_, swapped, value), address, irregular);
  }

  void store_sized(nir_def* value, nir_def* address, bool irregular) {
    // A component at a time, each at its own offset.
    const auto store = [&](nir_def* v, unsigned bytes) {
      // For three 16-bit components at address 6 the stores go to 6, 8 and 10. This also covers
      // pixels whose size is not a multiple of four.
      for (unsigned i = 0; i < v->num_components; ++i)
        b_.store_ssbo(b_.channel(v, i), b_.imm_int(0), b_.iadd_imm(address, i * bytes), {.align_mul = bytes});
    };
    // An irregular pixel is measured as a whole. One of 64 bits falls into the last case below,
    // where its two words are stored 4 bytes apart.
    nir_def* storage_bits =
        irregular ? b_.umin(b_.imul(block_size_, b_.imm_int(8)), max_component_bits) : component_bits_;
    b_.if_else(
        b_.ult(storage_bits, 32),
        [&] {
          b_.if_else(b_.ieq(storage_bits, 16), [&] { store(b_.u2u16(value), 2); }, [&] { store(b_.u2u8(value), 1); });
        },
        [&] { store(value, 4); });
  }

  const pipe_texture_target target_;
  const unsigned components_;
  nir_builder b_;
  nir_def *x_offset_, *y_offset_, *width_, *height_, *depth_;
  nir_def *invert_, *block_size_, *clamp_, *r11_or_sint_, *r9_, *swap_, *alignment_, *component_bits_;
  nir_def *channels_, *normalized_, *integer_, *bits_;
};

// Words 2 and 3 of the block are the conversion; they are folded into the shader.
shader_handle specialise(st_context& st, pipe_texture_target target, unsigned components,
                         const compute_download_params& params) {
  // Words 0 and 1 stay in the constant buffer, so one specialised shader serves boxes of any
  // offset, width and height. The depth is in word 2 and is fixed along with the conversion.
  nir_shader* nir = download_shader_builder(st, target, components).build();
  constexpr std::array<uint16_t, 2> words = {2, 3};
  const std::array<uint32_t, 2> values = {params[2], params[3]};
  nir_inline_uniform_values(nir, values, words);
  return st_nir_finish_builtin_shader(st, nir);
}

// The shader for a transfer, and how many bytes of the block it reads.
std::pair<shader_handle, unsigned> find_shader(st_pbo_state& pbo, pipe_texture_target target, unsigned components,
                                               const compute_download_params& params) {
  st_context& st = pbo.st;
  if (!pbo.compute_shaders) pbo.compute_shaders = std::make_unique<compute_download_shaders>(st);
  compute_download_shaders::shader_set& set = pbo.compute_shaders->by_key[shader_key(target, components)];
  // A driver that cannot compile the shader is not asked again.
  if (set.failed) return {nullptr, 0};
  // A conversion that keeps coming back is worth a shader of its own. With no driver thread to build it on, it is
  // built here, at the use after those.
  constexpr unsigned generic_uses_before_specialising = 5;
  // The key is just the two words that are folded in, so transfers that differ only in depth use
  // separate variants and are counted apart.
  const uint64_t conversion = uint64_t(params[3]) << 32 | params[2];
  compute_download_shaders::variant& variant = set.variants[conversion];
  // The count goes up only while this variant has no shader. Uses 1 to 5 get the generic shader
  // and the sixth builds the specialised one. With compute_specialized set, the first use builds
  // it.
  if (!pbo.compute_specialized && !variant.shader && ++variant.uses <= generic_uses_before_specialising) {
    if (!set.generic)
      set.generic = st_nir_finish_builtin_shader(st, download_shader_builder(st, target, components).build());
    set.failed = !set.generic;
    return {set.generic, sizeof params};
  }
  if (!variant.shader) variant.shader = specialise(st, target, components, params);
  // A failure here closes the whole set, including a generic shader that has worked, and later
  // transfers with this key get no shader.
  set.failed = !variant.shader;
  return {variant.shader, sizeof params};
}

// What the view of the source shows in each channel that the shader writes.
std::array<format_swizzle, 4> view_swizzle(pipe_format destination, GLenum image_base, pipe_format stored, bool bgra) {
  std::array<format_swizzle, 4> swizzle;
  // Channels that nothing lands in read as 0.
  swizzle.fill(FORMAT_SWIZZLE_0);
  if (format_is_depth_or_stencil(destination)) {
    swizzle.fill(FORMAT_SWIZZLE_X);
    return swizzle;
  }
  const unsigned channels = pixel_format_description(destination).channel_count;
  const pipe_format order =
      bgra ? (channels == 3 ? PIPE_FORMAT_B8G8R8_UNORM : PIPE_FORMAT_B8G8R8A8_UNORM) : destination;
  // The format's swizzle says where each colour is stored, and the view needs the reverse. For
  // B8G8R8A8 red is stored in channel 2 and blue in channel 0, so channel 2 shows X and channel 0
  // shows Z.
  const swizzle4& lands = pixel_format_description(order).swizzle;
  // Values above W are the constants 0 and 1, which no stored channel supplies.
  for (unsigned i = 0; i < 4; ++i)
    if (lands[i] <= FORMAT_SWIZZLE_W) swizzle[lands[i]] = format_swizzle(FORMAT_SWIZZLE_X + i);

  // Channels that the image's base format lacks read as 0, and alpha as 1.
  const GLenum stored_base = format_get_base_format(stored);
  if (image_base == stored_base) return swizzle;
  const GLenum destination_base = format_get_base_format(destination);
  // The tests look at the source channel that a position shows and not at the position itself, so
  // they also hold after a BGRA reordering.
  for (format_swizzle& s : swizzle) {
    switch (image_base) {
      case GL_LUMINANCE:
        if (destination_base != GL_LUMINANCE && s != FORMAT_SWIZZLE_X)
          s = s == FORMAT_SWIZZLE_W ? FORMAT_SWIZZLE_1 : FORMAT_SWIZZLE_0;
        break;
      case GL_ALPHA:
        if (s != FORMAT_SWIZZLE_W) s = FORMAT_SWIZZLE_0;
        break;
      case GL_LUMINANCE_ALPHA:
        if (destination_base != GL_LUMINANCE_ALPHA && s != FORMAT_SWIZZLE_X && s != FORMAT_SWIZZLE_W)
          s = FORMAT_SWIZZLE_0;
        break;
      case GL_INTENSITY:
        if (s == FORMAT_SWIZZLE_W)
          s = FORMAT_SWIZZLE_1;
        else if (s != FORMAT_SWIZZLE_X)
          s = FORMAT_SWIZZLE_0;
        break;
      // An RGB image may be stored in a format with alpha, whose contents must not show.
      case GL_RGB:
        if (s == FORMAT_SWIZZLE_W) s = FORMAT_SWIZZLE_1;
        break;
      default: break;
    }
  }
  return swizzle;
}

// A transfer that the entry has found the formats and the target for.
struct download_job {
  gl_context& ctx;
  const pipe_blit_region& source;  // level and box of the resource
  const pipe_box& region;          // as GL has it: the layers of a 1-D array are rows
  pipe_texture_target target;      // as the view shows it
  pipe_format view_format, destination;
  std::array<format_swizzle, 4> swizzle;
  GLenum format, type;
  const pixelstore_attrib& pack;
  void* pixels;
};

// The size of the result as the pack state with no row length, skips or image height lays it out.
pixelstore_attrib tight_packing(const pixelstore_attrib& pack) {
  // The alignment is kept, so "tight" rows can still end in padding, and the shader has to be told
  // the alignment.
  pixelstore_attrib tight = pack;
  tight.row_length = tight.skip_pixels = tight.skip_rows = tight.image_height = tight.skip_images = 0;
  return tight;
}

bool has_gaps(const pixelstore_attrib& pack) {
  // These are the fields that tight_packing clears. Alignment is not a gap here, because the
  // shader applies it itself.
  return pack.row_length || pack.skip_pixels || pack.skip_rows || pack.image_height || pack.skip_images;
}

// The view of the source level and layers that the shader fetches from, in the job's swizzle; null if the driver
// cannot make it.
pipe_sampler_view* create_view(const download_job& job) {
  pipe_resource& resource = *job.source.resource;
  pipe_sampler_view templ = util_sampler_view_template(resource, job.view_format);
  templ.target = job.target;
  // First and last level are the same, which is why the shader can fetch level 0.
  templ.u.tex.first_level = templ.u.tex.last_level = uint16_t(job.source.level);
  // Layers are narrowed to those of the box: z = 2 and depth = 3 give layers 2 to 4. A 3-D texture
  // is viewed with all its slices.
  if (resource.target != PIPE_TEXTURE_3D && resource.array_size) {
    const pipe_box& layers = job.source.box;
    templ.u.tex.first_layer = uint16_t(layers.z);
    templ.u.tex.last_layer = uint16_t(layers.z + layers.depth - 1);
  }
  std::tie(templ.swizzle_r, templ.swizzle_g, templ.swizzle_b, templ.swizzle_a) =
      std::tuple{job.swizzle[0], job.swizzle[1], job.swizzle[2], job.swizzle[3]};
  return job.ctx.pipe->create_sampler_view(job.ctx.pipe, &resource, templ);
}

// One invocation for each texel of the box, in workgroups of the shader's size.
pipe_grid_info grid_of(pipe_texture_target target, const pipe_box& box) {
  const std::array<uint16_t, 3> block = workgroup_size(target);
  pipe_grid_info grid{};
  for (unsigned i = 0; i < 2; ++i) {
    const uint32_t extent = uint32_t(i == 0 ? box.width : box.height);
    grid.block[i] = block[i];
    // Rounds up, so that the last texels get a group: a width of 100 makes 13 groups of 8. The
    // last one then has 100 % 8 = 4 columns in use, and a remainder of 0 stands for a full group.
    grid.grid[i] = (extent + block[i] - 1) / block[i];
    grid.last_block[i] = extent % block[i];
  }
  // Groups are one slice deep, so there is one layer of groups for each slice.
  grid.block[2] = 1;
  grid.grid[2] = uint32_t(box.depth);
  return grid;
}

// The tightly packed pixels that the shader has written, and their size in bytes.
struct download_result {
  ref<pipe_resource> buffer;  // the pack buffer's own resource (with no reference added) or a new one
  uint64_t size = 0;
  bool in_place = false;  // the pixels are where the pack state puts them
};

// Dispatches the shader over the box; an empty buffer if it cannot.
download_result run(const download_job& job, unsigned dims) {
  gl_context& ctx = job.ctx;
  st_context& st = *ctx.st;
  st_pbo_state& pbo = st_get_pbo_state(st);
  const pipe_box& box = job.region;
  const pixelstore_attrib& pack = job.pack;
  const bool is_1d_array = job.target == PIPE_TEXTURE_1D_ARRAY;

  download_fields fields = describe(job.view_format, job.destination, pack);
  fields.x_offset = saturated(box.x);
  // The rows of a 1-D array are its layers, and the view already starts at the first of them.
  // Adding box.y here would count it twice.
  fields.y_offset = is_1d_array ? 0 : saturated(box.y);
  fields.width = saturated(box.width);
  fields.height = saturated(box.height);
  fields.depth = saturated(box.depth);
  // The same strides as the shader derives from the width, block size and alignment. They set the
  // size of the buffer, so the two computations have to agree.
  const ptrdiff_t row_stride = image_row_stride(tight_packing(pack), box.width, job.format, job.type);
  const ptrdiff_t image_stride = image_image_stride(tight_packing(pack), box.width, box.height, job.format, job.type);
  const uint64_t size = uint64_t(dims == 3 ? image_stride : row_stride * box.height) * uint64_t(box.depth);
  // The shader stores through one storage buffer, whose range the driver bounds.
  if (size > st.screen->caps.max_shader_buffer_size) return {};

  const compute_download_params params = encode(fields);
  const auto [shader, parameter_bytes] = find_shader(pbo, job.target, component_count(job.destination), params);
  if (!shader) return {};
  // A storage buffer is bound from an offset of the driver's alignment.
  const uint32_t alignment = std::max(st.screen->caps.shader_buffer_offset_alignment, 1u);
  // The shader may write into the pack buffer itself when the pixels have no gaps and start at a
  // bindable offset, `pixels` being an offset into that buffer. With an alignment of 16, offset 32
  // is direct and offset 20 goes through the staging buffer.
  const bool direct = !has_gaps(pack) && pack.buffer && reinterpret_cast<uintptr_t>(job.pixels) % alignment == 0;
  ref<pipe_resource> buffer;
  uint32_t offset = 0;
  if (direct) {
    buffer = ref<pipe_resource>(pack.buffer->resource.get());
    offset = uint32_t(reinterpret_cast<uintptr_t>(job.pixels));
  } else {
    const pipe_resource templ{.target = PIPE_BUFFER,
                              .format = PIPE_FORMAT_R8_UNORM,
                              .width0 = uint32_t(size),
                              .height0 = 1,
                              .depth0 = 1,
                              .array_size = 1,
                              .usage = PIPE_USAGE_STAGING,
                              .bind = PIPE_BIND_SHADER_BUFFER};
    buffer = ref<pipe_resource>::adopt(st.screen->resource_create(st.screen, templ));
    if (!buffer) return {};
  }

  // The view is made before any state is touched, so a failure needs nothing undone.
  const ref<pipe_sampler_view> view = ref<pipe_sampler_view>::adopt(create_view(job));
  if (!view) return {};

  cso_binding_context& cso = *st.cso;
  // Puts back the compute shader and the samplers when the function returns. The constants, views
  // and storage buffers are not among the saved bits and are dealt with by hand after the
  // dispatch.
  const cso_saved_state saved(cso, CSO_BIT_COMPUTE_SHADER | CSO_BIT_COMPUTE_SAMPLERS);
  // The constants are read from the local `params`, which stays alive through the dispatch.
  const pipe_constant_buffer constants{.buffer_size = parameter_bytes, .user_buffer = params.data()};
  ctx.pipe->set_constant_buffer(ctx.pipe, COMPUTE, 0, constants);
  cso.bind_shader(COMPUTE, shader);
  ctx.pipe->set_sampler_views(ctx.pipe, COMPUTE, 0, std::array{view.get()}, 0);
  const pipe_sampler_state sampler{};
  const pipe_sampler_state* samplers[] = {&sampler};
  cso.bind_sampler_states(COMPUTE, samplers);
  const pipe_shader_buffer storage{buffer, offset, uint32_t(size)};
  ctx.pipe->set_shader_buffers(ctx.pipe, COMPUTE, 0, {&storage, 1}, 0, 1);

  ctx.pipe->launch_grid(ctx.pipe, grid_of(job.target, box));
  // The shader's writes have to be visible to whatever reads the buffer next, be it the mapping in
  // copy_out or the application's use of its pack buffer.
  ctx.pipe->memory_barrier(ctx.pipe, PIPE_BARRIER_ALL);

  // The slots are emptied so that the context does not go on holding this transfer's objects. The
  // counts are cleared to match, and the dirty bits make the state tracker bind the application's
  // own compute state again.
  ctx.pipe->set_sampler_views(ctx.pipe, COMPUTE, 0, {}, 1);
  ctx.pipe->set_shader_buffers(ctx.pipe, COMPUTE, 0, {}, 1, 0);
  ctx.pipe->set_constant_buffer(ctx.pipe, COMPUTE, 0, {});
  st_bound_state::stage& compute = st.bound.stages[COMPUTE];
  compute.num_sampler_views = 0;
  compute.num_shader_buffers = 0;
  compute.has_constants = false;
  ctx.new_driver_state |= DIRTY_SAMPLER_VIEWS[COMPUTE] | DIRTY_SSBOS[COMPUTE] | DIRTY_CONSTANTS[COMPUTE];
  return {buffer, size, direct};
}

// Copies the tightly packed result to where the pack state puts each row.
bool copy_out(gl_context& ctx, pipe_resource& result, uint64_t size, unsigned dims, const pipe_box& box, GLenum format,
              GLenum type, const pixelstore_attrib& pack, void* pixels) {
  const pixelstore_attrib tight = tight_packing(pack);
  const scoped_mapping mapped(*ctx.pipe, result, 0, PIPE_MAP_READ, box_1d(0, uint32_t(size)));
  // Stands for a pack buffer or for plain client memory. Both mappings are checked before the
  // first row is copied, so a failure leaves the destination as it was.
  const pbo_mapping client = map_pbo_dest(ctx, pack, pixels);
  if (!mapped || !client) return false;
  const auto* from = reinterpret_cast<const uint8_t*>(mapped.data());
  // Only the pixels of a row are copied, without its padding. Three RGB8 texels move 9 bytes of a
  // 12-byte row, and the bytes between the application's rows stay untouched.
  const size_t row_bytes = size_t(bytes_per_pixel(format, type)) * size_t(box.width);
  for (int image = 0; image < box.depth; ++image)
    for (int row = 0; row < box.height; ++row)
      std::memcpy(image_address(dims, pack, client.data(), box.width, box.height, format, type, image, row),
                  image_address(dims, tight, from, box.width, box.height, format, type, image, row), row_bytes);
  return true;
}

bool compute_allowed(const st_context& st, const st_pbo_state& pbo) {
  // compute_forced replaces the driver's stated preference for this mode but not the need for
  // compute support.
  return st.screen->caps.compute &&
         (pbo.compute_forced || st.screen->caps.texture_transfer_modes & PIPE_TEXTURE_TRANSFER_COMPUTE);
}

}  // namespace

compute_download_shaders::~compute_download_shaders() {
  // The shaders are deleted through st.cso, so this has to run while that context still exists.
  for (const auto& [key, set] : by_key) {
    if (set.generic) st.cso->delete_shader(COMPUTE, set.generic);
    for (const auto& [conversion, variant] : set.variants)
      if (variant.shader) st.cso->delete_shader(COMPUTE, variant.shader);
  }
}

pipe_format st_compute_download_fallback_format(const st_context& st, pipe_format source, GLenum format, GLenum type,
                                                bool& bgra) {
  const int bytes = bytes_per_pixel(format, type);
  const bool unsigned_type = is_unsigned_gl_type(type);
  // A single green or blue channel is written as if it were red. The entry point makes the view
  // show Y or Z in its place.
  if (format == GL_GREEN_INTEGER || format == GL_BLUE_INTEGER) {
    switch (bytes) {
      case 1: return unsigned_type ? PIPE_FORMAT_R8_UINT : PIPE_FORMAT_R8_SINT;
      case 2: return unsigned_type ? PIPE_FORMAT_R16_UINT : PIPE_FORMAT_R16_SINT;
      case 4: return unsigned_type ? PIPE_FORMAT_R32_UINT : PIPE_FORMAT_R32_SINT;
      default: break;
    }
  }
  // The layout of the pair as it stands, whose bytes the shader swaps when the pack state asks for that.
  if (const pipe_format unswapped = st_choose_matching_format(st, {format, type, false}, {0})) return unswapped;
  // The channels are written in RGBA order and `bgra` tells the caller to reorder them in the
  // view. The flag is only ever set to true here, so it has to start as false. The recursive call
  // gets an order that is not in this list, so it goes no deeper.
  const GLenum rgba_order = format == GL_BGR            ? GL_RGB
                            : format == GL_BGRA         ? GL_RGBA
                            : format == GL_BGR_INTEGER  ? GL_RGB_INTEGER
                            : format == GL_BGRA_INTEGER ? GL_RGBA_INTEGER
                                                        : GL_NONE;
  if (rgba_order) {
    bgra = true;
    if (const pipe_format direct = st_choose_matching_format(st, {rgba_order, type, false}, {0})) return direct;
    return st_compute_download_fallback_format(st, source, rgba_order, type, bgra);
  }
  const int components = format_enum_component_count(format);
  const unsigned channels = components > 0 ? unsigned(components) : 0;
  // A pixel that does not divide evenly among its components is a packed layout, which the tables
  // cannot describe: 5-6-5 has 2 bytes for 3 components.
  if (!channels || bytes <= 0 || bytes % channels) return PIPE_FORMAT_NONE;
  static constexpr pipe_format unorm[3][4] = {
      {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R8G8B8_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16G16B16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM},
      {PIPE_FORMAT_R32_UNORM, PIPE_FORMAT_R32G32_UNORM, PIPE_FORMAT_R32G32B32_UNORM, PIPE_FORMAT_R32G32B32A32_UNORM}};
  static constexpr pipe_format snorm[3][4] = {
      {PIPE_FORMAT_R8_SNORM, PIPE_FORMAT_R8G8_SNORM, PIPE_FORMAT_R8G8B8_SNORM, PIPE_FORMAT_R8G8B8A8_SNORM},
      {PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R16G16_SNORM, PIPE_FORMAT_R16G16B16_SNORM, PIPE_FORMAT_R16G16B16A16_SNORM},
      {PIPE_FORMAT_R32_SNORM, PIPE_FORMAT_R32G32_SNORM, PIPE_FORMAT_R32G32B32_SNORM, PIPE_FORMAT_R32G32B32A32_SNORM}};
  // GL_RG with GL_SHORT has 4 bytes for 2 components, so each has 2 bytes. That selects row 1 and
  // column 1 of the signed table, R16G16_SNORM.
  const unsigned component_bytes = unsigned(bytes) / channels;
  const int size_index = component_bytes == 1 ? 0 : component_bytes == 2 ? 1 : component_bytes == 4 ? 2 : -1;
  if (size_index < 0) return PIPE_FORMAT_NONE;
  return (unsigned_type ? unorm : snorm)[size_index][channels - 1];
}

bool st_compute_download_texture(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type,
                                 const pixelstore_attrib& pack, void* pixels, gl_texture_image& image) {
  st_context& st = *ctx.st;
  if (!image.resource || !compute_allowed(st, st_get_pbo_state(st))) return false;
  // Inverted rows, depth and stencil are left to the other ways.
  if (pack.invert || format_is_depth_or_stencil(image.pixel_format) || image.compressed_data) return false;
  // The stored pixels already have the requested layout, so there is nothing for the shader to
  // convert.
  if (format_matches_format_and_type(image.pixel_format, format, type, pack.swap_bytes)) return false;

  const GLenum gl_target = image.texture->target;
  // `source` has the box in the resource's terms, with the layers of a 1-D array in z, and is used
  // for the view. `region` keeps them as rows for the dispatch and for the addresses of the
  // result.
  const pipe_blit_region source = st_image_region(image, slices_of_region(gl_target, region));
  const pipe_format view_format = st_transfer_view_format(source.format);
  if (!view_format || !st_supports_format(st, view_format, use_of(*source.resource, PIPE_BIND_SAMPLER_VIEW)))
    return false;

  bool bgra = false;
  pipe_format destination = st_choose_matching_format(st, {format, type, pack.swap_bytes}, {0});
  if (!destination) destination = st_compute_download_fallback_format(st, view_format, format, type, bgra);
  if (!destination || destination == PIPE_FORMAT_Z32_FLOAT) return false;
  if (destination == PIPE_FORMAT_L32_FLOAT && !format_is_float(view_format)) return false;
  // Unless compute is forced, the driver has to say that it is faster for this pair of formats and
  // this size. A driver without the hook counts as saying no.
  if (!st.pbo->compute_forced &&
      (!st.screen->is_compute_copy_faster ||
       !st.screen->is_compute_copy_faster(st.screen, view_format, destination, unsigned(region.width),
                                          unsigned(region.height), unsigned(region.depth), true)))
    return false;

  pipe_texture_target target = source.resource->target;
  // The shader has no fetch of its own for rectangles or cubes. A rectangle is read as a 2-D
  // texture and the faces of a cube as layers of an array.
  if (target == PIPE_TEXTURE_RECT) target = PIPE_TEXTURE_2D;
  if (pipe_target_is_cube(target)) target = PIPE_TEXTURE_2D_ARRAY;
  // No field of the block carries the first slice of a 3-D source.
  if (index_of(target) == target_none || (target == PIPE_TEXTURE_3D && source.box.z)) return false;

  std::array<format_swizzle, 4> swizzle = view_swizzle(destination, image.base_format, image.pixel_format, bgra);
  // The destination has one channel here, so each position can show the wanted one.
  if (format == GL_GREEN_INTEGER) swizzle.fill(FORMAT_SWIZZLE_Y);
  if (format == GL_BLUE_INTEGER) swizzle.fill(FORMAT_SWIZZLE_Z);

  // Targets with several images count as three-dimensional, so that the image stride applies. A
  // 1-D array stays at 2 because its layers are rows of one image.
  const unsigned dims = gl_target == GL_TEXTURE_3D || gl_target == GL_TEXTURE_2D_ARRAY ||
                                gl_target == GL_TEXTURE_CUBE_MAP_ARRAY || gl_target == GL_TEXTURE_CUBE_MAP
                            ? 3
                            : 2;
  const download_job job{ctx, source, region, target, view_format, destination, swizzle, format, type, pack, pixels};
  const download_result result = run(job, dims);
  if (!result.buffer) return false;
  // The shader has written straight into the pack buffer, so no copy is left to do.
  if (result.in_place) return true;
  return copy_out(ctx, *result.buffer, result.size, dims, region, format, type, pack, pixels);
}

}  // namespace brelind
