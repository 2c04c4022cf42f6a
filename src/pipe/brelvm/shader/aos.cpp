/*
 * Walks the single block of a shader once, in order, and keeps one vector of bytes for each SSA
 * definition that yields a value. NIR counts channels as red, green, blue, alpha, while a vector
 * keeps them in the caller's byte order, so lane choices go through the swizzles or their inverse.
 * Loads and arithmetic fill the table of values, stores merge into the table of outputs, and that
 * second table is the result. An instruction without a translation fails the module and stands as
 * zero, so the walk can go on to its end.
 */
#include "pipe/brelvm/shader/aos.h"

#include <cmath>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/shader.h"
#include "pipe/brelvm/arith/shuffle.h"

namespace brelind {
namespace {

// Must stay a power of two, because group_of clears the low bits of a lane with it.
constexpr unsigned channels = 4;

class aos_translator {
 public:
  aos_translator(jit_module_state& state, const nir_shader& shader, const brelvm_aos_params& params)
      : state_(state), shader_(shader), params_(params) {
    // Inverts the byte order. With swizzles {1, 2, 3, 0}, red lies in byte 1 and alpha in byte 0,
    // which gives {3, 0, 1, 2}. The swizzles have to be a permutation, or a byte that none of them
    // names would count as red.
    for (unsigned c = 0; c < channels; ++c) inv_swizzles_[params.swizzles[c]] = c;
  }

  std::vector<jit_value> run() {
    const nir_function_impl& impl = *nir_entrypoint_impl(&shader_);
    values_.assign(impl.ssa_alloc, {});
    // Declared outputs start as zero, so that a store of some channels has something to merge with
    // and a load before the first store is defined. Gaps between driver locations stay without a
    // value.
    for (const nir_variable& var : shader_.variables_of(nir_var_shader_out)) {
      if (var.data.driver_location >= outputs_.size()) outputs_.resize(var.data.driver_location + 1);
      outputs_[var.data.driver_location] = state_.zero(params_.type);
    }
    if (!impl.body.is_singular()) {
      state_.fail("A shader with control flow has no translation to whole pixels");
      return outputs_;
    }
    // In a single block each definition comes before its uses, so one pass finds the sources
    // already translated.
    for (const nir_instr& instr : nir_first_block(impl.body)->instrs) {
      const jit_value value = emit(instr);
      if (const nir_def* def = nir_instr_def(&instr); def && value.exists()) values_[def->index] = value;
    }
    return outputs_;
  }

 private:
  // Lane `lane` of the result takes lane `source(lane)` of `a` followed by `b`.
  jit_value shuffle(const jit_value& a, const jit_value& b, auto source) const {
    return brelvm_shuffle(a, b, params_.type.length, [&](unsigned lane) { return int(source(lane)); });
  }
  // The first lane of the pixel that holds this lane: lane 6 gives 4.
  unsigned group_of(unsigned lane) const { return lane & ~(channels - 1); }
  // Lane `lane` of the second operand of a shuffle if `second`, else of the first.
  unsigned lane_of(bool second, unsigned lane) const { return (second ? params_.type.length : 0) + lane; }
  // The channel, in NIR's order, that a lane holds. With swizzles {2, 1, 0, 3}, lane 4 is byte 0
  // of the second pixel and so holds channel 2, blue.
  unsigned logical_channel(unsigned lane) const { return inv_swizzles_[lane % channels]; }

  jit_value value_of(const nir_src& src) const {
    const jit_value& value = values_[src.ssa->index];
    return value.exists() ? value : state_.zero(params_.type);
  }

  // The source as `count` components, by its swizzle; further channels repeat the first.
  jit_value read(const nir_alu_src& src, unsigned count) const {
    const jit_value value = value_of(src);
    // A source that is read whole and in order needs no shuffle.
    bool identity = src.ssa->num_components == count;
    for (unsigned c = 0; c < count; ++c) identity &= src.swizzle[c] == c;
    if (identity) return value;
    return shuffle(value, value, [&](unsigned lane) {
      // The lane's own channel picks a swizzle entry, and that entry's byte is taken from the same
      // pixel. With the default byte order, a count of 1 and a swizzle of 3, lanes 4 to 7 all take
      // lane 7.
      const unsigned c = logical_channel(lane);
      return group_of(lane) + params_.swizzles[src.swizzle[c < count ? c : 0]];
    });
  }

  // `value` in the channels of `mask`, `old` in the others.
  jit_value merge(const jit_value& old, const jit_value& value, unsigned mask) const {
    if ((mask & bit_mask(channels)) == bit_mask(channels)) return value;
    // With 16 lanes, the default byte order and a mask of 1, lane 4 is red and takes index 20,
    // lane 4 of the new value. Lane 5 is green and takes index 5, from the old one.
    return shuffle(old, value, [&](unsigned lane) { return lane_of(mask & (1u << logical_channel(lane)), lane); });
  }

  jit_value emit(const nir_instr& instr) {
    switch (instr.kind) {
      case nir_instr_type_alu: return emit(instr.to<nir_alu_instr>());
      case nir_instr_type_intrinsic: return emit(instr.to<nir_intrinsic_instr>());
      case nir_instr_type_tex: return emit(instr.to<nir_tex_instr>());
      case nir_instr_type_load_const: return constant(instr.to<nir_load_const_instr>());
      case nir_instr_type_deref:  // read by its users
      case nir_instr_type_debug_info: return {};
      case nir_instr_type_undef: return state_.undef(params_.type);
      default: return refuse(instr);
    }
  }

  jit_value emit(const nir_alu_instr& alu) {
    if (nir_op_is_vec(alu.op)) {
      // The first source supplies every channel to begin with, and each later source then replaces
      // the channel of its own number. After a vec2, blue and alpha still come from the first
      // source.
      jit_value result = read(alu.src[0], 1);
      for (unsigned i = 1; i < alu.src.size(); ++i) {
        const jit_value part = read(alu.src[i], 1);
        result = shuffle(result, part, [&](unsigned lane) { return lane_of(logical_channel(lane) == i, lane); });
      }
      return result;
    }
    const unsigned count = alu.def.num_components;
    switch (alu.op) {
      case nir_op_mov: return read(alu.src[0], count);
      case nir_op_fmul: return read(alu.src[0], count) * read(alu.src[1], count);
      default: return refuse(alu);
    }
  }

  // Channels beyond the constant's components repeat the first. Offsets and buffer numbers do not
  // depend on these bytes, since load_constant reads them from the definition itself.
  jit_value constant(const nir_load_const_instr& load) const {
    const nir_def& def = load.def;
    std::vector<jit_operand> bytes;
    for (unsigned lane = 0; lane < params_.type.length; ++lane) {
      const unsigned c = logical_channel(lane) < def.num_components ? logical_channel(lane) : 0;
      bytes.push_back(def.bit_size == 32 ? brelvm_float_to_unorm8(float(def.const_float(c))) : 0);
    }
    return state_.constants(params_.type, bytes);
  }

  jit_value emit(const nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_load_deref: return load_variable(instr);
      case nir_intrinsic_store_deref: return store_output(instr);
      case nir_intrinsic_load_ubo: return load_constant(instr);
      default: return refuse(instr);
    }
  }

  // The variable that the intrinsic accesses as a whole, or null if it goes through another kind
  // of deref or the variable has another mode.
  const nir_variable* variable_of(const nir_intrinsic_instr& instr, nir_variable_mode mode) const {
    const nir_deref_instr* deref = instr.deref();
    return deref && deref->deref_type == nir_deref_type_var && deref->var->data.mode == mode ? deref->var : nullptr;
  }

  // An input, or what has been written to an output so far.
  jit_value load_variable(const nir_intrinsic_instr& instr) {
    if (const nir_variable* var = variable_of(instr, nir_var_shader_out))
      return var->data.component ? refuse(instr) : outputs_[var->data.driver_location];
    const nir_variable* var = variable_of(instr, nir_var_shader_in);
    if (!var) return refuse(instr);
    const unsigned slot = var->data.driver_location, first = var->data.component;
    const jit_value row =
        slot < params_.inputs.size() ? params_.inputs[slot].as(params_.type) : state_.zero(params_.type);
    if (!first) return row;
    // Moves the variable's first component to red. With a first component of 2, red reads channel
    // 2 and green channel 3, and the channels after that are held at 3 to stay within the pixel.
    return shuffle(row, row, [&](unsigned lane) {
      return group_of(lane) + params_.swizzles[std::min(logical_channel(lane) + first, channels - 1)];
    });
  }

  jit_value store_output(const nir_intrinsic_instr& instr) {
    const nir_variable* var = variable_of(instr, nir_var_shader_out);
    if (!var || var->data.component) return refuse(instr);
    jit_value& output = outputs_[var->data.driver_location];
    output = merge(output, value_of(instr.src[1]), instr.write_mask());
    return {};
  }

  // A constant offset into buffer 0; a single component fills every channel.
  jit_value load_constant(const nir_intrinsic_instr& instr) {
    if (!instr.src[0].ssa->is_const() || instr.src[0].ssa->const_uint() != 0 || !instr.src[1].ssa->is_const())
      return refuse(instr);
    // The buffer is held as one byte for each 32-bit word, so the byte offset becomes a word
    // number. An offset of 16 with four components reads words 4 to 7, and with a constant_count
    // of 6 the last two are zero.
    const uint64_t first = instr.src[1].ssa->const_uint() / sizeof(float);
    const unsigned count = instr.def.num_components;
    std::array<jit_value, channels> bytes;
    for (unsigned c = 0; c < std::min(count, channels); ++c)
      bytes[c] = first + c < params_.constant_count
                     ? (params_.constants + (first + c)).load_invariant(params_.type.to_scalar())
                     : state_.zero(params_.type.to_scalar());
    jit_value result = state_.undef(params_.type);
    for (unsigned lane = 0; lane < params_.type.length; ++lane) {
      const unsigned c = logical_channel(lane);
      result = result.with_lane(lane, bytes[count == 1 || c >= count ? 0 : c]);
    }
    return result;
  }

  // Sampling is the caller's work. Without a callback or a coordinate the instruction is refused.
  jit_value emit(const nir_tex_instr& tex) {
    const nir_def* coordinate = tex.find(nir_tex_src_coord);
    if (!params_.fetch_texel || !coordinate) return refuse(tex);
    return params_.fetch_texel(tex, values_[coordinate->index]).as(params_.type);
  }

  // The zero only lets later instructions find an operand; the module has already failed.
  jit_value refuse(const nir_instr& instr) {
    state_.fail("No translation to whole pixels: " + nir_instr_to_string(&instr));
    return state_.zero(params_.type);
  }

  jit_module_state& state_;
  const nir_shader& shader_;
  // Held by reference, so the parameters must outlive the translator, which lives for one call of
  // nir_to_llvm_aos.
  const brelvm_aos_params& params_;
  std::array<uint8_t, channels> inv_swizzles_ = {};
  std::vector<jit_value> values_;   // by SSA index
  std::vector<jit_value> outputs_;  // by driver location
};

}  // namespace

uint8_t brelvm_float_to_unorm8(float value) {
  // Written as a negation so that NaN, for which every comparison is false, ends here too. The two
  // tests also keep the product within a byte: 0.5 gives 127.5, which rounds to the even 128.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::nearbyint(value * 255.0f));
}

std::vector<jit_value> nir_to_llvm_aos(jit_module_state& state, const nir_shader& shader,
                                       const brelvm_aos_params& params) {
  return aos_translator(state, shader, params).run();
}

}  // namespace brelind
