// Texture instructions. TGSI packs the coordinate, the shadow reference and the bias, level, projector or sample into
// the channels of at most two operands.

#include "compiler/nir/core/texture.h"
#include "compiler/tgsi/from_nir/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Empty when the instruction has no source of this type. Callers dereference the result without a
// test only for the sources that the chosen opcode cannot do without.
std::optional<ureg_src> find_source(n2t_context& c, const nir_tex_instr& tex, nir_tex_src_type type) {
  const int index = tex.src_index(type);
  if (index < 0) return {};
  return c.source(tex.src[index]);
}

// Gives the one value that goes behind the coordinate and the reference. The types are tried in
// order and the first one present wins. A txf with no such source gets level 0, because TXF reads
// its w channel as the level; a buffer has no levels and is left alone.
std::optional<ureg_src> last_argument(n2t_context& c, const nir_tex_instr& tex) {
  for (nir_tex_src_type type : {nir_tex_src_bias, nir_tex_src_lod, nir_tex_src_projector, nir_tex_src_ms_index})
    if (std::optional source = find_source(c, tex, type)) return source;
  if (tex.op == nir_texop_txf && tex.sampler_dim != GLSL_SAMPLER_DIM_BUF) return c.immediate({0u});
  return {};
}

// The reference is no earlier than z, and the last argument no earlier than w.
std::vector<ureg_src> pack_operands(n2t_context& c, const nir_tex_instr& tex) {
  // The coordinate is dereferenced at once, so this may be called only for an instruction that has
  // one, which n2t_emit_texture tests first.
  std::vector<ureg_src> operands{*find_source(c, tex, nir_tex_src_coord)};
  // One temporary for each operand, made when the first value lands in it. A coordinate with
  // nothing to append is passed on without a copy.
  std::array<std::optional<ureg_dst>, 2> temps;
  unsigned next = tex.coord_components;
  // Puts a value in the next free channel, counted across both operands. A 2D shadow lookup with a
  // bias has the reference at max(2, 2) = 2, z, and the bias at 3, w. A shadow cube array with a
  // level has four coordinates, so the reference goes to 4 and the level to 5: x and y of the
  // second operand.
  const auto append = [&](const std::optional<ureg_src>& value, unsigned earliest) {
    if (!value) return;
    const unsigned position = std::max(next, earliest), operand = position / TGSI_NUM_CHANNELS;
    next = position + 1;
    if (!temps[operand]) {
      // Operand 0 starts as a copy of the coordinate, so that the write below does not touch the
      // register it came from. Operand 1 starts with nothing written.
      temps[operand] =
          operand ? c.new_temp() : c.compute(TGSI_OPCODE_MOV, {operands[0]}, bit_mask(tex.coord_components));
      operands.resize(operand + 1);
      operands[operand] = *temps[operand];
    }
    c.emit(TGSI_OPCODE_MOV, temps[operand]->masked(bit(position % TGSI_NUM_CHANNELS)), {value->scalar(TGSI_SWIZZLE_X)});
  };
  // The reference must go first, since each call moves `next` past the channel it has taken.
  append(find_source(c, tex, nir_tex_src_comparator), TGSI_SWIZZLE_Z);
  append(last_argument(c, tex), TGSI_SWIZZLE_W);
  return operands;
}

// OpenGL has one unit for a texture and its sampler.
ureg_src sampler_operand(n2t_context& c, const nir_tex_instr& tex) {
  // A handle takes the place of the sampler register, so no sampler is declared for it.
  if (const std::optional handle = find_source(c, tex, nir_tex_src_texture_handle)) return *handle;
  const ureg_src sampler = ureg_declare_sampler(c.builder, tex.texture_index);
  const std::optional offset = find_source(c, tex, nir_tex_src_texture_offset);
  return offset ? sampler.indexed_by(c.address(*offset, n2t_address_resource)) : sampler;
}

// Empty for what has no translation here, which the caller reports as a failure. `two_operands`
// says that the packed values ran over into a second operand.
std::optional<tgsi_opcode> texture_opcode(const nir_tex_instr& tex, bool two_operands) {
  if (tex.is_sparse || tex.find(nir_tex_src_min_lod)) return {};
  switch (tex.op) {
    case nir_texop_tex:
      return tex.find(nir_tex_src_projector) ? TGSI_OPCODE_TXP : two_operands ? TGSI_OPCODE_TEX2 : TGSI_OPCODE_TEX;
    case nir_texop_txb: return two_operands ? TGSI_OPCODE_TXB2 : TGSI_OPCODE_TXB;
    case nir_texop_txl: return two_operands ? TGSI_OPCODE_TXL2 : TGSI_OPCODE_TXL;
    case nir_texop_txd: return TGSI_OPCODE_TXD;
    case nir_texop_txf:
    case nir_texop_txf_ms: return TGSI_OPCODE_TXF;
    case nir_texop_txs:
    case nir_texop_query_levels: return TGSI_OPCODE_TXQ;
    case nir_texop_lod: return TGSI_OPCODE_LODQ;
    case nir_texop_tg4: return TGSI_OPCODE_TG4;
    case nir_texop_texture_samples: return TGSI_OPCODE_TXQS;
    default: return {};
  }
}

// A gather with its own offsets gives one immediate for each entry of tg4_offsets; otherwise there
// is one offset at most, taken from the offset source.
std::vector<tgsi_texture_offset> texel_offsets_of(n2t_context& c, const nir_tex_instr& tex) {
  std::vector<tgsi_texture_offset> offsets;
  if (tex.op == nir_texop_tg4 && nir_tex_instr_has_nondefault_tg4_offsets(&tex)) {
    for (const auto [x, y] : tex.tg4_offsets)
      offsets.push_back(ureg_declare_immediate_int(c.builder, {x, y}).as_texture_offset());
  } else if (std::optional offset = find_source(c, tex, nir_tex_src_offset)) {
    // An offset word has no room for a buffer or vertex index.
    if (offset->reg.has_dimension) offset = c.compute(TGSI_OPCODE_MOV, {*offset});
    offsets.push_back(offset->as_texture_offset());
  }
  return offsets;
}

// The bit size is ignored, and a base type that is neither float nor int counts as unsigned.
tgsi_return_type return_type_of(nir_alu_type type) {
  if (nir_alu_type_base(type) == nir_type_float) return TGSI_RETURN_TYPE_FLOAT;
  return nir_alu_type_base(type) == nir_type_int ? TGSI_RETURN_TYPE_SINT : TGSI_RETURN_TYPE_UINT;
}

}  // namespace

void n2t_emit_texture(n2t_context& c, nir_tex_instr& tex) {
  std::vector<ureg_src> operands;
  if (tex.find(nir_tex_src_coord)) operands = pack_operands(c, tex);
  // The size must be read here, while the vector holds just the packed coordinate. The operands
  // added below would look like an overflow.
  const std::optional opcode = texture_opcode(tex, operands.size() > 1);
  if (!opcode) return c.fail("Unknown NIR instr type: ", &tex);

  ureg_src sampler = sampler_operand(c, tex);
  if (opcode == TGSI_OPCODE_TXQ) {
    const std::optional level = find_source(c, tex, nir_tex_src_lod);
    operands.push_back(level ? level->scalar(TGSI_SWIZZLE_X) : c.immediate({0u}));
  } else if (opcode == TGSI_OPCODE_TXD) {
    operands.push_back(*find_source(c, tex, nir_tex_src_ddx));
    operands.push_back(*find_source(c, tex, nir_tex_src_ddy));
  } else if (opcode == TGSI_OPCODE_TG4 && operands.size() == 1) {
    operands.push_back(c.immediate({uint32_t{tex.gather_component}}));
    if (c.screen.caps.tg4_component_in_swizzle) sampler = sampler.scalar(tex.gather_component);
  }
  // The sampler is the last source of the instruction, so it is added after all the others.
  operands.push_back(sampler);
  // Catches combinations for which the chosen opcode takes a different number of sources, before
  // anything is emitted with them.
  if (operands.size() != tgsi_opcode_info_get(*opcode)->src_count) return c.fail("Unknown NIR instr type: ", &tex);

  // This may emit a MOV for the offset, so it has to come before the texture instruction that
  // reads it.
  const std::vector offsets = texel_offsets_of(c, tex);
  const bool wants_levels = tex.op == nir_texop_query_levels;
  // TXQ returns the number of levels in w, while the NIR result wants it in its first channel. It
  // therefore goes through a temporary and is stored from there.
  const ureg_dst result = wants_levels ? c.new_temp().masked(TGSI_WRITEMASK_W) : c.destination(tex.def);
  tgsi_inst_record& record = c.emit(*opcode, result, operands);
  record.head.has_texture = true;
  record.texture = {tgsi_texture_target_for(tex.sampler_dim, tex.is_array, tex.is_shadow), uint32_t(offsets.size()),
                    return_type_of(tex.dest_type)};
  std::ranges::copy(offsets, record.texture_offsets.begin());
  if (wants_levels) c.store(tex.def, ureg_src(result).scalar(TGSI_SWIZZLE_W));
}

}  // namespace brelind
