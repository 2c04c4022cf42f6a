/*
 * Builds the function that shades one row of a rectangle in normalised bytes. The generated code
 * loads its state from the context, fetches one row from each input and texture element, and then
 * goes through the row in groups of four pixels: load the destination, run the shader on bytes,
 * blend, store. Pixels left over at the end take the same route through a stack copy. The shader
 * is translated once for the loop and once more for the tail, both times by shade(), which works
 * from the rows and constants that generate() has set up.
 */
#include "drivers/lanepipe/codegen/linear_span.h"

#include <bit>
#include <climits>
#include <cstdint>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/lanepipe/codegen/blend.h"
#include "drivers/lanepipe/codegen/variant.h"
#include "drivers/lanepipe/debug.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/core/record.h"
#include "pipe/brelvm/shader/aos.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned alpha = 3, group_bytes = LP_LINEAR_GROUP * LP_LINEAR_PIXEL_BYTES;
constexpr brelvm_vec_type bytes_type = jit_unorm(8).lanes(group_bytes), pixels_type = jit_u32.lanes(LP_LINEAR_GROUP);
// A row's pixels split into whole groups and a tail.
constexpr int group_shift = std::countr_zero(LP_LINEAR_GROUP);
// The shift by group_shift and the mask with LP_LINEAR_GROUP - 1 in generate() split a width
// correctly only for a power of two.
static_assert(std::has_single_bit(LP_LINEAR_GROUP));
// What the colour buffer and the rows promise of the alignment of a pixel.
constexpr unsigned pixel_alignment = alignof(uint32_t);

// `fetch` is the element's first field, so its pointer is loaded from the element's own address.
// The call steps the element on to its next row, so a span may make it just once for each element
// and has to keep the result.
jit_value fetch_row(const jit_ptr<lp_linear_elem*>& slot) {
  const jit_value elem = slot.get();
  const jit_value fetch = elem.load_invariant(jit_pointer);
  return brelvm_call(fetch, {jit_pointer}, {elem})[0];
}

// Emits the span function of one shader and key. generate() must set the constants, blend colour,
// alpha reference and rows before it calls shade(), which reads them. The shader and the key's
// state are held by reference, so both must outlive the generator.
class span_generator {
 public:
  span_generator(jit_module_state& state, const lp_fs_shader_state& shader, const lp_fs_variant_key& key)
      : state_(state),
        shader_(shader),
        key_(key.state),
        swizzles_(lp_linear_channel_order(key.state.cbuf_format[0])),
        format_(pixel_format_description(key.state.cbuf_format[0])) {}

  void generate() {
    jit_function function(state_, LP_LINEAR_SPAN_ENTRY, jit_signature_of<lp_linear_span_function>());
    function.mark_pointers_noalias();
    const jit_ptr<lp_linear_span_context> context(function.parameter(0));
    const jit_value width = function.parameter(3).as_uint();

    constants_ = context.get(&lp_linear_span_context::constants);
    const jit_value color = context.get(&lp_linear_span_context::color0);
    blend_color_ = context.get(&lp_linear_span_context::blend_color).broadcast(LP_LINEAR_GROUP);
    // The reference byte is widened to 32 bits to match the alpha that channel_byte() extracts.
    alpha_ref_ = context.get(&lp_linear_span_context::alpha_ref_value).to(jit_u32).broadcast(LP_LINEAR_GROUP);

    // Every input that the shader declares is fetched, whether it is read or not, and before any pixel.
    const auto inputs = context.at(&lp_linear_span_context::inputs);
    input_rows_.resize(LP_LINEAR_MAX_INPUTS);
    // A variable may take several slots: one of two slots at location 3 fetches inputs 3 and 4.
    // The test for an existing row keeps variables that share a slot from fetching it twice, which
    // would step that element one row too far.
    for (const nir_variable& var : shader_.nir->variables_of(nir_var_shader_in))
      for (unsigned slot = 0; slot < nir_type_size_vec4(var.type); ++slot)
        if (const unsigned index = var.data.driver_location + slot;
            index < LP_LINEAR_MAX_INPUTS && !input_rows_[index].exists())
          input_rows_[index] = fetch_row(inputs[index]);
    const auto textures = context.at(&lp_linear_span_context::tex);
    for (unsigned j = 0; j < std::min<size_t>(shader_.linear.textures.size(), LP_LINEAR_MAX_TEXTURES); ++j)
      texture_rows_.push_back(fetch_row(textures[j]));

    // For a width of 10 this gives 10 >> 2 = 2 whole groups, and the tail below is 10 & 3 = 2
    // pixels, starting 2 * 16 = 32 bytes into the row.
    const jit_value groups = width >> group_shift;
    for (const jit_value& i : jit_range(state_.u32(0), groups)) {
      const jit_value address = color + i.to(jit_u64) * group_bytes;
      address.store(shade(i, address.load(bytes_type, pixel_alignment)), pixel_alignment);
    }
    const jit_value tail = width & (LP_LINEAR_GROUP - 1);
    if (jit_if partial{tail != 0}) {
      const jit_value scratch = brelvm_alloca(state_, pixels_type, 1, "tail");
      const jit_value start = color + groups.to(jit_u64) * group_bytes;
      // The tail's pixels one at a time, since the rest of the group may lie beyond the row.
      const auto copy_tail = [&](const jit_value& from, const jit_value& to) {
        for (const jit_value& k : jit_range(state_.u32(0), tail)) {
          const jit_value offset = k.to(jit_u64) * LP_LINEAR_PIXEL_BYTES;
          (to + offset).store((from + offset).load(jit_u32, pixel_alignment), pixel_alignment);
        }
      };
      copy_tail(start, scratch);
      // A whole group is shaded even here. The lanes past the tail hold no pixel of the row, and
      // copy_tail leaves their results behind in the scratch. The input and texel rows can still
      // be read as a full group, since they are readable up to the width rounded up to whole
      // groups.
      scratch.store(shade(groups, scratch.load(bytes_type, pixel_alignment)).as(pixels_type), pixel_alignment);
      copy_tail(scratch, start);
    }
    function.emit_return({color});
  }

 private:
  // The four pixels of group `group` of a row.
  jit_value group_of(const jit_value& row, const jit_value& group) const {
    return (row + group.to(jit_u64) * group_bytes).load(bytes_type, pixel_alignment);
  }

  // Returns the new bytes of one group, given what the buffer holds there now. Inputs without a
  // fetched row read as zero.
  jit_value shade(const jit_value& group, const jit_value& destination) {
    std::vector<jit_value> inputs(LP_LINEAR_MAX_INPUTS);
    for (unsigned i = 0; i < LP_LINEAR_MAX_INPUTS; ++i)
      inputs[i] = input_rows_[i].exists() ? group_of(input_rows_[i], group) : state_.zero(bytes_type);
    // Being local, the count starts again at row 0 each time the shader is translated. Pairing by
    // count holds as long as the translation meets the samples in the order in which the analysis
    // recorded them.
    unsigned fetched = 0;
    const auto fetch = [&](const nir_tex_instr&, const jit_value&) {
      // The analysis lets no more through; the sampler of each has already stepped to this row.
      const unsigned n = fetched++;
      return n < texture_rows_.size() ? group_of(texture_rows_[n], group) : state_.undef(bytes_type);
    };
    const std::vector<jit_value> outputs = nir_to_llvm_aos(state_, *shader_.nir,
                                                           {.type = bytes_type,
                                                            .swizzles = swizzles_,
                                                            .constants = constants_,
                                                            .constant_count = LP_LINEAR_MAX_CONSTANTS,
                                                            .inputs = inputs,
                                                            .fetch_texel = fetch});
    // If no colour output turns up, the group is stored back as it was.
    jit_value result = destination;
    for (const nir_variable& var : shader_.nir->variables_of(nir_var_shader_out))
      if ((var.data.location == FRAG_RESULT_DATA0 || var.data.location == FRAG_RESULT_COLOR) &&
          var.data.driver_location < outputs.size() && outputs[var.data.driver_location].exists())
        result = blend(outputs[var.data.driver_location], destination);
    return result;
  }

  // Channel `c` of each pixel of a group of words.
  jit_value channel_byte(const jit_value& pixels, unsigned c) const {
    // The shift binds before the mask. In a blue-first buffer red is byte 2, so a pixel word of
    // 0x80FF4020 gives 0x80FF4020 >> 16 & 255 = 0xFF.
    return pixels >> (CHAR_BIT * swizzles_[c]) & UINT8_MAX;
  }

  // Pixels whose alpha fails the test keep what the buffer holds.
  jit_value blend(const jit_value& color, const jit_value& destination) const {
    const jit_value old = destination.as(pixels_type), shaded = color.as(pixels_type);
    const pipe_rt_blend_state& rt = key_.rt[0];
    jit_value result;
    // Without blending and with all channels written, the shaded bytes are already the pixel and
    // need no trip through floats. A partial colour mask has to go the long way even when blending
    // is off, because it needs the old pixel.
    if (!rt.blend_enable && rt.colormask == PIPE_MASK_RGBA) {
      result = shaded;
    } else {
      const auto channel = [&](const jit_value& pixels, unsigned c) {
        return channel_byte(pixels, c).to(jit_f32.lanes(LP_LINEAR_GROUP)) * (1.0 / UINT8_MAX);
      };
      const lp_blend_inputs inputs = {
          jit_vec4_of([&](unsigned c) { return channel(shaded, c); }),
          jit_vec4_of([&](unsigned) { return state_.zero(jit_f32.lanes(LP_LINEAR_GROUP)); }),
          jit_vec4_of([&](unsigned c) { return channel(blend_color_, c); })};
      const std::vector<jit_value> words = lp_blend_words(key_, 0, format_, inputs, {old});
      // The failure is recorded in the module state, and the old pixels are returned so that the
      // callers still have a value to go on with.
      if (words.empty()) return state_.fail("the format of a colour buffer cannot be written"), destination;
      result = words[0].as(pixels_type);
    }
    if (key_.alpha_enabled) {
      // The test takes the alpha that the shader produced, not the blended one, and compares it as
      // an integer from 0 to 255.
      const jit_value passes = brelvm_vec_compare(key_.alpha_func, channel_byte(shaded, alpha), alpha_ref_);
      result = brelvm_vec_select(passes, result, old);
    }
    return result.as(bytes_type);
  }

  jit_module_state& state_;
  const lp_fs_shader_state& shader_;
  const lp_fs_state_key& key_;
  const std::array<uint8_t, 4> swizzles_;
  const format_description& format_;
  jit_value constants_, blend_color_, alpha_ref_;
  std::vector<jit_value> input_rows_, texture_rows_;
};

}  // namespace

// Every format that is not red-first gets the blue-first order, so the caller must already know
// that the format is one of the linear path's.
std::array<uint8_t, 4> lp_linear_channel_order(pipe_format format) {
  if (lp_linear_is_red_first(format)) return {0, 1, 2, 3};
  return {2, 1, 0, 3};
}

void lp_fs_linear_codegen(jit_module_state& state, const lp_fs_shader_state& shader, const lp_fs_variant_key& key) {
  if (lp_debug(LP_DEBUG_TGSI)) lp_variant_debug_print(shader);
  span_generator(state, shader, key).generate();
}

}  // namespace brelind
