/*
 * Checks the programs of blit_shader_tokens against TGSI text assembled separately from the same
 * key and features. The writer chooses a path by the key's output: load declares a view and
 * fetches from it, the value is converted where the output needs it, and a store helper declares
 * the output and moves the value there. Declarations, immediates and code grow in separate strings
 * that are joined last, so a helper may add any of them midway. Outputs and immediates are
 * numbered in the order in which helpers ask for them. The test walks through the combinations of
 * key and features and stops at the first mismatch.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "compiler/tgsi/names.h"
#include "pipe/auxiliary/blit/blit_shader.h"
#include "support/pipe/tgsi_equivalence.h"
#include "util/format/queries.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The blit shaders as TGSI text, the form that they were first written in.
// TEMP[0] and TEMP[1] receive the values of views 0 and 1, TEMP[2] is the texel's address and TEMP[3] is scratch.
// A bilinear resolve keeps its four corners in TEMP[4] to TEMP[7], and its weights in TEMP[8].
class blit_text_writer {
 public:
  blit_text_writer(const blit_shader_key& key, blit_shader_features features)
      : key_(key), features_(features), target_(tgsi_texture_target_names[key.target].data()) {}

  // Meant to be called once per writer, as the strings and counters are not reset.
  std::string write() {
    if (key_.fetch == blit_fetch::own_sample) declarations_ += "DCL SV[0], SAMPLEID\n";
    switch (key_.output) {
      case blit_output::color: write_color(); break;
      case blit_output::depth: load(0, TGSI_RETURN_TYPE_FLOAT), store_depth(); break;
      case blit_output::stencil: load(0, TGSI_RETURN_TYPE_UINT), store_stencil(0); break;
      case blit_output::depth_stencil:
        // Depth is stored first, so POSITION is output 0 and STENCIL output 1.
        load(0, TGSI_RETURN_TYPE_FLOAT), load(1, TGSI_RETURN_TYPE_UINT);
        store_depth(), store_stencil(1);
        break;
      case blit_output::packed: write_packed(); break;
      case blit_output::unpacked: write_unpacked(); break;
    }
    return "FRAG\nDCL IN[0], GENERIC[0], LINEAR\nDCL TEMP[0..8]\n" + declarations_ + immediates_ + code_ + "END\n";
  }

 private:
  template <class... Arguments>
  void emit(const char* format, Arguments... arguments) {
    // A format may hold several instructions with line breaks between them; the last break is
    // added here. Passing it as an argument also gives formats without arguments one to print.
    code_ += string_printf((std::string(format) + "%s").c_str(), arguments..., "\n");
  }

  // Both give the number of a new immediate.
  unsigned constant(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    // Values are written as raw words, so a float loses nothing to decimal printing: 0.5f appears
    // as 1056964608. Equal values are not shared; each call adds an immediate.
    immediates_ += string_printf("IMM[%u] UINT32 {%u, %u, %u, %u}\n", immediate_count_, x, y, z, w);
    return immediate_count_++;
  }
  template <class Scalar>
  unsigned constant(Scalar value) {
    if constexpr (sizeof value == sizeof(uint64_t)) {
      const auto bits = std::bit_cast<uint64_t>(value);
      // A double takes two components, low word first, and fills both pairs. 0.5 becomes {0,
      // 1071644672, 0, 1071644672}.
      return constant(bits, bits >> 32, bits, bits >> 32);
    } else {
      const auto bits = std::bit_cast<uint32_t>(value);
      return constant(bits, bits, bits, bits);
    }
  }

  unsigned declare_output(const char* semantic) {
    declarations_ += string_printf("DCL OUT[%u], %s\n", output_count_, semantic);
    return output_count_++;
  }
  void store_color() { emit("MOV OUT[%u], TEMP[0]", declare_output("COLOR[0]")); }
  void store_depth() { emit("MOV OUT[%u].z, TEMP[0].xxxx", declare_output("POSITION")); }
  void store_stencil(unsigned temp) { emit("MOV OUT[%u].y, TEMP[%u].xxxx", declare_output("STENCIL"), temp); }

  // Turns the coordinate in TEMP[2] into an address. A multisampled texture has no sampler to clamp it to the edge.
  void to_address(unsigned view) {
    // F2I cuts towards zero, so without the floor a coordinate of -0.5 would become 0 instead of
    // -1.
    emit("FLR TEMP[2], TEMP[2]\nF2I TEMP[2], TEMP[2]");
    if (key_.fetch == blit_fetch::texel) return;
    // Serves both as the lower bound and as the level that TXQ asks about.
    const unsigned zero = constant(0);
    emit("IMAX TEMP[2].xy, TEMP[2], IMM[%u]", zero);
    if (!features_.size_query) return;
    emit("TXQ TEMP[3].xy, IMM[%u], SAMP[%u], %s", zero, view, target_);
    // The last texel is size - 1. Adding the word with all bits set wraps around to that: 64
    // becomes 63.
    emit("UADD TEMP[3].xy, TEMP[3], IMM[%u]\nIMIN TEMP[2].xy, TEMP[2], TEMP[3]", constant(-1));
  }

  void average_samples(unsigned temp) {
    to_address(0);
    for (unsigned sample = 0; sample < key_.samples; ++sample) {
      // The sample number goes in w after to_address, which converts all four components. Sample 0
      // lands directly in the result and the others pass through TEMP[3]; with 4 samples that
      // makes three additions and a factor of 0.25.
      emit("MOV TEMP[2].w, IMM[%u]", constant(sample));
      emit("TXF TEMP[%u], TEMP[2], SAMP[0], %s", sample ? 3 : temp, target_);
      if (sample) emit("ADD TEMP[%u], TEMP[%u], TEMP[3]", temp, temp);
    }
    emit("MUL TEMP[%u], TEMP[%u], IMM[%u]", temp, temp, constant(1.0f / key_.samples));
  }

  void filter_averages() {
    constexpr uint32_t minus_half = std::bit_cast<uint32_t>(-0.5f), plus_half = std::bit_cast<uint32_t>(0.5f);
    for (unsigned corner = 0; corner < 4; ++corner) {
      // Bit 0 of the corner moves x and bit 1 moves y, so corner 1 is at (+0.5, -0.5) and corner 2
      // at (-0.5, +0.5).
      emit("ADD TEMP[2], IN[0], IMM[%u]",
           constant(corner & 1 ? plus_half : minus_half, corner & 2 ? plus_half : minus_half, 0, 0));
      // Has to be taken before average_samples turns TEMP[2] into whole numbers. For x = 3.75 the
      // corners are at 3.25 and 4.25, so texels 3 and 4 are blended with a weight of 0.25.
      if (corner == 0) emit("FRC TEMP[8], TEMP[2]");
      average_samples(4 + corner);
    }
    // LRP gives its first source as the share of the second, the rest going to the third. A weight
    // of 0.25 takes a quarter of the right corner and three quarters of the left; y then blends
    // the two rows.
    emit("LRP TEMP[4], TEMP[8].xxxx, TEMP[5], TEMP[4]\nLRP TEMP[6], TEMP[8].xxxx, TEMP[7], TEMP[6]");
    emit("LRP TEMP[0], TEMP[8].yyyy, TEMP[6], TEMP[4]");
  }

  void load(unsigned view, tgsi_return_type type) {
    declarations_ += string_printf("DCL SAMP[%u]\nDCL SVIEW[%u], %s, %s\n", view, view, target_,
                                   tgsi_return_type_names[type].data());
    const char* level_zero = features_.level_zero_opcodes ? "_LZ" : "";
    if (key_.fetch == blit_fetch::sample)
      return emit("TEX%s TEMP[%u], IN[0], SAMP[%u], %s", level_zero, view, view, target_);
    if (key_.fetch == blit_fetch::resolve_bilinear) return filter_averages();
    // The address is worked out in place, which an input register does not allow.
    emit("MOV TEMP[2], IN[0]");
    if (key_.fetch == blit_fetch::resolve) return average_samples(view);
    to_address(view);
    // Must follow to_address, which would otherwise convert w again and lose the sample number.
    if (key_.fetch == blit_fetch::own_sample) emit("MOV TEMP[2].w, SV[0].xxxx");
    // In a TXF, w is the level of a single-sampled texture but the sample of a multisampled one,
    // so the level-zero form is only for texel fetches.
    emit("TXF%s TEMP[%u], TEMP[2], SAMP[%u], %s", key_.fetch == blit_fetch::texel ? level_zero : "", view, view,
         target_);
  }

  void write_color() {
    load(0, key_.source_type);
    // Integers that change signedness are clamped to what the destination can hold: -5 becomes 0,
    // and 3000000000 becomes 2147483647. Equal types are copied as they are.
    if (key_.source_type != key_.destination_type) {
      const bool from_signed = key_.source_type == TGSI_RETURN_TYPE_SINT;
      emit("%s TEMP[0], TEMP[0], IMM[%u]", from_signed ? "IMAX" : "UMIN", constant(from_signed ? 0 : INT32_MAX));
    }
    store_color();
  }

  // Aspect 0 is depth and 1 is stencil; the swizzle tells which channel of the format holds it.
  format_channel packed_channel(unsigned aspect) const {
    const format_description& format = pixel_format_description(key_.packed_format);
    return format.channel[format.swizzle[aspect]];
  }

  // A float has too few bits to scale 24-bit depth exactly, so that is done in double precision.
  static constexpr double z24_max = 0xFFFFFF;

  void write_packed() {
    const bool is_float = format_is_float(key_.packed_format);
    load(0, TGSI_RETURN_TYPE_FLOAT);
    if (!is_float) {
      // D2U cuts off the fraction, so adding 0.5 rounds to nearest. A depth of 0.5 gives
      // 8388607.5, then 8388608.
      emit("F2D TEMP[3].xy, TEMP[0].xxxx\nDMUL TEMP[3].xy, TEMP[3], IMM[%u]", constant(z24_max));
      emit("DADD TEMP[3].xy, TEMP[3], IMM[%u]\nD2U TEMP[0].x, TEMP[3]", constant(0.5));
      emit("SHL TEMP[0].x, TEMP[0], IMM[%u]", constant<uint32_t>(packed_channel(0).shift));
    }
    if (format_has_stencil(key_.packed_format)) {
      load(1, TGSI_RETURN_TYPE_UINT);
      // Float depth fills the first word, so stencil gets the second to itself. Otherwise both
      // share one word, and stencil is shifted to its place and merged in.
      if (is_float)
        emit("MOV TEMP[0].y, TEMP[1].xxxx");
      else
        emit("SHL TEMP[1].x, TEMP[1], IMM[%u]\nOR TEMP[0].x, TEMP[0], TEMP[1]",
             constant<uint32_t>(packed_channel(1).shift));
    }
    store_color();
  }

  void extract(unsigned temp, format_channel channel) {
    // One immediate carries the offset in x and the width in y. A channel that starts at bit 32 is
    // read from the second word at offset 0.
    const unsigned field = constant(channel.shift % 32, channel.size, 0, 0);
    emit("UBFE TEMP[%u].x, TEMP[0].%s, IMM[%u].xxxx, IMM[%u].yyyy", temp, channel.shift < 32 ? "xxxx" : "yyyy", field,
         field);
  }

  void write_unpacked() {
    load(0, TGSI_RETURN_TYPE_UINT);
    // Stencil goes first because extracting depth overwrites the packed value in TEMP[0]. STENCIL
    // is therefore output 0 here and POSITION output 1.
    if (format_has_stencil(key_.packed_format)) extract(1, packed_channel(1)), store_stencil(1);
    if (!format_is_float(key_.packed_format)) {
      extract(0, packed_channel(0));
      // The inverse of the packing: 16777215 comes back as 1.0. Float depth skips this, as its
      // bits are already the value.
      emit("U2D TEMP[3].xy, TEMP[0].xxxx\nDMUL TEMP[3].xy, TEMP[3], IMM[%u]\nD2F TEMP[0].x, TEMP[3]",
           constant(1 / z24_max));
    }
    store_depth();
  }

  // Held by reference, so the key has to outlive the writer.
  const blit_shader_key& key_;
  const blit_shader_features features_;
  const char* const target_;
  std::string declarations_, immediates_, code_;
  unsigned immediate_count_ = 0, output_count_ = 0;
};

// Every form of blit shader, against its text.
TEST(blit_shader, built_programs_match_their_text) {
  constexpr tgsi_texture_target single_sampled[] = {TGSI_TEXTURE_1D, TGSI_TEXTURE_2D,   TGSI_TEXTURE_2D_ARRAY,
                                                    TGSI_TEXTURE_3D, TGSI_TEXTURE_CUBE, TGSI_TEXTURE_RECT};
  constexpr tgsi_texture_target multisampled[] = {TGSI_TEXTURE_2D_MSAA, TGSI_TEXTURE_2D_ARRAY_MSAA};
  constexpr std::pair<tgsi_return_type, tgsi_return_type> color_types[] = {
      {TGSI_RETURN_TYPE_FLOAT, TGSI_RETURN_TYPE_FLOAT},
      {TGSI_RETURN_TYPE_UINT, TGSI_RETURN_TYPE_SINT},
      {TGSI_RETURN_TYPE_SINT, TGSI_RETURN_TYPE_UINT},
      {TGSI_RETURN_TYPE_UINT, TGSI_RETURN_TYPE_UINT}};
  constexpr pipe_format packed_formats[] = {PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_S8_UINT_Z24_UNORM,
                                            PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT,
                                            PIPE_FORMAT_Z32_FLOAT};
  for (unsigned fetch = 0; fetch <= unsigned(blit_fetch::resolve_bilinear); ++fetch) {
    // Relies on the order of blit_fetch: the forms after texel read multisampled textures.
    const bool reads_samples = fetch > unsigned(blit_fetch::texel);
    for (const tgsi_texture_target target : reads_samples ? std::span<const tgsi_texture_target>(multisampled)
                                                          : std::span<const tgsi_texture_target>(single_sampled))
      for (unsigned output = 0; output <= unsigned(blit_output::unpacked); ++output)
        for (const auto [source_type, destination_type] : color_types)
          for (const pipe_format packed : packed_formats)
            for (const unsigned samples : {2u, 4u, 8u})
              for (const blit_shader_features features :
                   {blit_shader_features{false, false}, {true, false}, {false, true}, {true, true}}) {
                // Every fetch, target and output meets 4 * 5 * 3 * 4 = 240 combinations of the
                // rest. Fields that a form ignores vary too, which shows that they have no
                // influence.
                const blit_shader_key key = {
                    target, blit_fetch(fetch), blit_output(output), source_type, destination_type, samples, packed};
                const std::string text = blit_text_writer(key, features).write();
                SCOPED_TRACE(text);
                expect_same_program(blit_shader_tokens(key, features), text);
                // One mistake usually spoils many combinations, so only the first is reported.
                if (HasFailure()) return;
              }
  }
}

}  // namespace
}  // namespace brelind
