/*
 * Builds the TGSI fragment shader of a blit from a key. The key's output selects a writer, load
 * emits the fetch of a view into its value register, and the rest converts that value and moves it
 * to the colour, depth or stencil output. Branches and loops here run while the shader is being
 * built, so the shader itself is a straight run of instructions. The temporaries are shared
 * between steps, which makes the order of calls matter.
 */
#include "pipe/auxiliary/blit/blit_shader.h"

#include <bit>

#include "compiler/tgsi/builder/builder.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Views 0 and 1 are read into `value[0]` and `value[1]`; `address` is the texel's address and `scratch` is scratch.
// A bilinear resolve keeps its four corners in `corners` and its weights in `weights`.
class blit_shader_writer {
 public:
  blit_shader_writer(const blit_shader_key& key, blit_shader_features features)
      : key_(key), features_(features), b_(VORL_SHADER_FRAGMENT) {
    coordinate_ = ureg_declare_fs_input(b_, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_LINEAR);
    for (ureg_dst* temporary : {&value_[0], &value_[1], &address_, &scratch_}) *temporary = ureg_declare_temporary(b_);
    for (ureg_dst& corner : corners_) corner = ureg_declare_temporary(b_);
    weights_ = ureg_declare_temporary(b_);
  }

  tgsi_tokens write() {
    // Only the own_sample path of load reads this, so other shaders do without the system value.
    if (key_.fetch == blit_fetch::own_sample) sample_id_ = ureg_declare_system_value(b_, TGSI_SEMANTIC_SAMPLEID);
    switch (key_.output) {
      case blit_output::color: write_color(); break;
      case blit_output::depth: load(0, TGSI_RETURN_TYPE_FLOAT), store_depth(); break;
      case blit_output::stencil: load(0, TGSI_RETURN_TYPE_UINT), store_stencil(0); break;
      case blit_output::depth_stencil:
        // Depth and stencil come from separate views of different return types. Each arrives in
        // the x channel of its own value register, so the second load leaves the first result
        // alone.
        load(0, TGSI_RETURN_TYPE_FLOAT), load(1, TGSI_RETURN_TYPE_UINT);
        store_depth(), store_stencil(1);
        break;
      case blit_output::packed: write_packed(); break;
      case blit_output::unpacked: write_unpacked(); break;
    }
    return finish_simple_shader(b_);
  }

 private:
  static constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y;

  static ureg_src read_x(ureg_src source) { return source.scalar(TGSI_SWIZZLE_X); }
  static ureg_src read_y(ureg_src source) { return source.scalar(TGSI_SWIZZLE_Y); }
  static ureg_dst write_x(ureg_dst destination) { return destination.masked(TGSI_WRITEMASK_X); }

  void emit(tgsi_opcode opcode, ureg_dst destination, ureg_sources sources) {
    ureg_instruction(b_, opcode, destination, sources);
  }
  void emit_texture(tgsi_opcode opcode, ureg_dst destination, ureg_sources sources) {
    ureg_texture_instruction(b_, opcode, destination, key_.target, sources);
  }

  // Immediates of 32-bit words; a scalar fills every channel, a double every pair of them.
  ureg_src constant(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const uint32_t words[] = {x, y, z, w};
    return ureg_declare_immediate(b_, TGSI_IMM_UINT32, words);
  }
  template <class Scalar>
  ureg_src constant(Scalar value) {
    if constexpr (sizeof value == sizeof(uint64_t)) {
      const auto bits = std::bit_cast<uint64_t>(value);
      // The low word goes first in each pair, so the double can be read from xy or from zw.
      return constant(uint32_t(bits), uint32_t(bits >> 32), uint32_t(bits), uint32_t(bits >> 32));
    } else {
      const auto bits = std::bit_cast<uint32_t>(value);
      return constant(bits, bits, bits, bits);
    }
  }

  void store_color() { emit(TGSI_OPCODE_MOV, ureg_declare_output_simple(b_, TGSI_SEMANTIC_COLOR, 0), {value_[0]}); }
  void store_depth() {
    // A fragment shader's depth output is the z channel of its position, while stencil goes out in
    // y of its own semantic.
    emit(TGSI_OPCODE_MOV, ureg_declare_output_simple(b_, TGSI_SEMANTIC_POSITION, 0).masked(TGSI_WRITEMASK_Z),
         {read_x(value_[0])});
  }
  void store_stencil(unsigned view) {
    emit(TGSI_OPCODE_MOV, ureg_declare_output_simple(b_, TGSI_SEMANTIC_STENCIL, 0).masked(TGSI_WRITEMASK_Y),
         {read_x(value_[view])});
  }

  // Turns the coordinate in `address` into an address.
  void to_address(unsigned view) {
    // F2I drops the fraction towards zero, so the floor has to come first: -0.25 must become texel
    // -1, where truncation alone would give 0.
    emit(TGSI_OPCODE_FLR, address_, {address_});
    emit(TGSI_OPCODE_F2I, address_, {address_});
    // This way of fetching gets no clamp, so its coordinates must already lie inside the image.
    if (key_.fetch == blit_fetch::texel) return;
    simple_clamp_texel_address(b_, address_, scratch_, samplers_[view], key_.target, features_.size_query);
  }

  // Expects a float coordinate in `address_` and leaves the mean of all samples in `sum`. The
  // first sample is fetched straight into `sum`, which so needs no clearing; the others pass
  // through `scratch_`, which therefore cannot serve as `sum`. Four samples take four fetches,
  // three additions and a multiplication by 0.25.
  void average_samples(ureg_dst sum) {
    to_address(0);
    for (unsigned sample = 0; sample < key_.samples; ++sample) {
      // TXF takes the sample index from w for multisampled targets.
      emit(TGSI_OPCODE_MOV, address_.masked(TGSI_WRITEMASK_W), {constant(sample)});
      emit_texture(TGSI_OPCODE_TXF, sample ? scratch_ : sum, {address_, samplers_[0]});
      if (sample) emit(TGSI_OPCODE_ADD, sum, {sum, scratch_});
    }
    emit(TGSI_OPCODE_MUL, sum, {sum, constant(1.0f / float(key_.samples))});
  }

  void filter_averages() {
    constexpr uint32_t minus_half = std::bit_cast<uint32_t>(-0.5f), plus_half = std::bit_cast<uint32_t>(0.5f);
    // Bit 0 of the corner selects the side in x and bit 1 the side in y. Texel centres lie at
    // halves, so for x = 3.75 the corners fall at 3.25 and 4.25, in texels 3 and 4, and the
    // fraction 0.25 is the weight of texel 4.
    for (unsigned corner = 0; corner < std::size(corners_); ++corner) {
      emit(TGSI_OPCODE_ADD, address_,
           {coordinate_, constant(corner & 1 ? plus_half : minus_half, corner & 2 ? plus_half : minus_half, 0, 0)});
      // Taken before average_samples, which turns `address_` into integers. Corner 0 has the lower
      // offset on both axes, so its fractions are the weights of the far side.
      if (corner == 0) emit(TGSI_OPCODE_FRC, weights_, {address_});
      average_samples(corners_[corner]);
    }
    // LRP gives its second operand the weight in the first, and its third the remainder. Corners 0
    // and 2 are reused for the two rows blended in x, which the last step blends in y.
    emit(TGSI_OPCODE_LRP, corners_[0], {read_x(weights_), corners_[1], corners_[0]});
    emit(TGSI_OPCODE_LRP, corners_[2], {read_x(weights_), corners_[3], corners_[2]});
    emit(TGSI_OPCODE_LRP, value_[0], {read_y(weights_), corners_[2], corners_[0]});
  }

  void load(unsigned view, tgsi_return_type type) {
    samplers_[view] = ureg_declare_sampler(b_, view);
    ureg_declare_sampler_view(b_, view, key_.target, type);
    const bool level_zero = features_.level_zero_opcodes;
    if (key_.fetch == blit_fetch::sample)
      return emit_texture(level_zero ? TGSI_OPCODE_TEX_LZ : TGSI_OPCODE_TEX, value_[view],
                          {coordinate_, samplers_[view]});
    if (key_.fetch == blit_fetch::resolve_bilinear) return filter_averages();
    // The bilinear resolve has already returned, as it sets the address for each corner itself.
    // The remaining ways start from the unshifted coordinate.
    emit(TGSI_OPCODE_MOV, address_, {coordinate_});
    if (key_.fetch == blit_fetch::resolve) return average_samples(value_[view]);
    to_address(view);
    // This must follow to_address, which would convert the integer sample index as if it were a
    // float.
    if (key_.fetch == blit_fetch::own_sample)
      emit(TGSI_OPCODE_MOV, address_.masked(TGSI_WRITEMASK_W), {read_x(sample_id_)});
    // A fetch of the own sample keeps the plain opcode, since its w carries the sample index.
    emit_texture(key_.fetch == blit_fetch::texel && level_zero ? TGSI_OPCODE_TXF_LZ : TGSI_OPCODE_TXF, value_[view],
                 {address_, samplers_[view]});
  }

  void write_color() {
    load(0, key_.source_type);
    if (key_.source_type != key_.destination_type) {
      const bool from_signed = key_.source_type == TGSI_RETURN_TYPE_SINT;
      // Values are clamped to the range that signed and unsigned integers share. From signed, -5
      // becomes 0; from unsigned, 3000000000 becomes 2147483647.
      emit(from_signed ? TGSI_OPCODE_IMAX : TGSI_OPCODE_UMIN, value_[0],
           {value_[0], constant(from_signed ? 0 : INT32_MAX)});
    }
    store_color();
  }

  format_channel packed_channel(unsigned aspect) const {
    const format_description& format = pixel_format_description(key_.packed_format);
    // Aspect 0 is depth and 1 is stencil. The swizzle finds the channel that holds the aspect,
    // whichever of the two comes first in the format.
    return format.channel[format.swizzle[aspect]];
  }

  // A float has too few bits to scale 24-bit depth exactly, so that is done in double precision.
  static constexpr double z24_max = 0xFFFFFF;

  void write_packed() {
    const bool is_float = format_is_float(key_.packed_format);
    load(0, TGSI_RETURN_TYPE_FLOAT);
    if (!is_float) {
      emit(TGSI_OPCODE_F2D, scratch_.masked(xy), {read_x(value_[0])});
      emit(TGSI_OPCODE_DMUL, scratch_.masked(xy), {scratch_, constant(z24_max)});
      // D2U drops the fraction, so adding a half rounds to nearest: depth 0.5 scales to 8388607.5
      // and becomes 8388608.
      emit(TGSI_OPCODE_DADD, scratch_.masked(xy), {scratch_, constant(0.5)});
      emit(TGSI_OPCODE_D2U, write_x(value_[0]), {scratch_});
      emit(TGSI_OPCODE_SHL, write_x(value_[0]), {value_[0], constant<uint32_t>(packed_channel(0).shift)});
    }
    if (format_has_stencil(key_.packed_format)) {
      // By now the depth is complete in `value_[0]`, so this load is free to overwrite `address_`
      // and `scratch_`.
      load(1, TGSI_RETURN_TYPE_UINT);
      if (is_float) {
        // A float depth fills the first word by itself, so the stencil goes into the second
        // instead of being merged by shift and OR.
        emit(TGSI_OPCODE_MOV, value_[0].masked(TGSI_WRITEMASK_Y), {read_x(value_[1])});
      } else {
        emit(TGSI_OPCODE_SHL, write_x(value_[1]), {value_[1], constant<uint32_t>(packed_channel(1).shift)});
        emit(TGSI_OPCODE_OR, write_x(value_[0]), {value_[0], value_[1]});
      }
    }
    store_color();
  }

  // The channel's bits of the packed value, as an unsigned integer in `destination`.x.
  void extract(ureg_dst destination, format_channel channel) {
    // A channel at bit 32 is read from y at offset 0, and one of 24 bits at bit 8 from x at offset
    // 8. The channel must lie within one word.
    const ureg_src field = constant(channel.shift % 32, channel.size, 0, 0);
    const ureg_src word = channel.shift < 32 ? read_x(value_[0]) : read_y(value_[0]);
    emit(TGSI_OPCODE_UBFE, write_x(destination), {word, read_x(field), read_y(field)});
  }

  void write_unpacked() {
    load(0, TGSI_RETURN_TYPE_UINT);
    // Stencil has to be extracted first, because extracting the depth overwrites the packed word
    // in `value_[0]`.
    if (format_has_stencil(key_.packed_format)) extract(value_[1], packed_channel(1)), store_stencil(1);
    // For a float format, x already holds the bits of the depth, and registers have no type, so it
    // is stored as fetched.
    if (!format_is_float(key_.packed_format)) {
      extract(value_[0], packed_channel(0));
      emit(TGSI_OPCODE_U2D, scratch_.masked(xy), {read_x(value_[0])});
      // The inverse of the scaling in write_packed: 0xFFFFFF comes back as 1.0.
      emit(TGSI_OPCODE_DMUL, scratch_.masked(xy), {scratch_, constant(1 / z24_max)});
      emit(TGSI_OPCODE_D2F, write_x(value_[0]), {scratch_});
    }
    store_depth();
  }

  // Held by reference, so the key must outlive the writer. blit_shader_tokens creates and uses the
  // writer within one expression.
  const blit_shader_key& key_;
  const blit_shader_features features_;
  ureg_builder b_;
  ureg_src coordinate_, sample_id_;
  std::array<ureg_src, 2> samplers_;
  std::array<ureg_dst, 2> value_;
  ureg_dst address_, scratch_;
  std::array<ureg_dst, 4> corners_;
  ureg_dst weights_;
};

}  // namespace

tgsi_tokens blit_shader_tokens(const blit_shader_key& key, blit_shader_features features) {
  return blit_shader_writer(key, features).write();
}

}  // namespace brelind
