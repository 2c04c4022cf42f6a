// Matrix arithmetic, bit casts and integer dot products.
#include "compiler/spirv/instructions/matrix_ops.h"

#include <array>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/instructions/alu.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

using O = spv_op;

// The packed-vector format operand of the scalar dot products: four 8-bit values in 32 bits.
constexpr uint32_t packed_vector_format_4x8 = 0;

// Applies a componentwise opcode to matrices by running it on column i of every operand to get
// column i of the result. Types are compared by pointer, so all operands must have the very same
// type as the result; with equal types the column counts agree and the index is valid for each.
vtn_ssa_value* columnwise(spirv_translation_state& b, const glsl_type* type, std::span<vtn_ssa_value* const> src,
                          nir_op op) {
  for (const vtn_ssa_value* s : src)
    vtn_fail_if(b, !glsl_type_is_matrix(s->type) || s->type != type, "The operands of %s must be matrices of one type",
                nir_op_infos[op].name);
  vtn_ssa_value* dest = vtn_ssa_value_create(b, type);
  for (size_t i = 0; i < dest->elems.size(); ++i) {
    std::vector<nir_operand> columns;
    for (vtn_ssa_value* s : src) columns.push_back(s->elems[i]->def);
    dest->elems[i]->def = b.nb.alu(op, nir_list_arg<nir_operand>(columns.data(), columns.size()));
  }
  return dest;
}

}  // namespace

// Lets the product treat a vector as a matrix of one column. The wrapper points at the original
// value instead of copying it, and its transposed field stays null from the zeroed allocation, so
// a wrapped vector never counts as having a known transpose.
vtn_ssa_value* vtn_as_column_set(spirv_translation_state& b, vtn_ssa_value* value) {
  if (!value || glsl_type_is_matrix(value->type)) return value;
  vtn_ssa_value* column_set = vtn_zalloc<vtn_ssa_value>(b);
  column_set->type = glsl_get_bare_type(value->type);
  column_set->elems = vtn_zalloc_array<vtn_ssa_value*>(b, 1);
  column_set->elems[0] = value;
  return column_set;
}

// Builds each result column as the left matrix times the matching right column. A left factor of 3
// columns with 4 rows and a right factor of 2 columns with 3 rows give 2 columns with 4 rows.
vtn_ssa_value* vtn_matrix_product(spirv_translation_state& b, vtn_ssa_value* a, vtn_ssa_value* c) {
  nir_builder& nb = b.nb;
  vtn_ssa_value* left = vtn_as_column_set(b, a);
  vtn_ssa_value* right = vtn_as_column_set(b, c);
  // A transpose already computed for both factors lets the product be formed from those values,
  // which spares the untransposed columns from being built into the shader. With only one at hand
  // the plain product is used.
  vtn_ssa_value* left_t = vtn_as_column_set(b, left->transposed);
  vtn_ssa_value* right_t = vtn_as_column_set(b, right->transposed);
  bool transpose_result = false;
  if (left_t && right_t) {
    // A times B is the transpose of transpose(B) times transpose(A), which are at hand.
    left = right_t;
    right = left_t;
    transpose_result = true;
  }
  // The dimensions are read after the possible swap, so they describe the product actually
  // computed, which may be the transposed one.
  const unsigned rows = left->elems[0]->def->num_components;
  const unsigned inner = unsigned(left->elems.size());
  const unsigned columns = unsigned(right->elems.size());
  // The rows of the right factor must equal the columns of the left, since each right component
  // scales one left column.
  vtn_fail_if(b, right->elems[0]->def->num_components != inner, "The factors of a matrix product do not match");
  const glsl_base_type base = left->type->base_type;
  vtn_ssa_value* product = vtn_ssa_value_create(b, glsl_simple_explicit_type_get(base, rows, columns));
  for (unsigned i = 0; i < columns; ++i) {
    nir_def* column = right->elems[i]->def;
    // Sums from the last column down, so that every step but the first is a fused multiply-add.
    // For a column (x, y, z) this is c2*z, then c1*y + that, then c0*x + that.
    nir_def* sum = nb.fmul(left->elems[inner - 1]->def, nb.channel(column, inner - 1));
    for (int j = int(inner) - 2; j >= 0; --j) sum = nb.ffma(left->elems[j]->def, nb.channel(column, j), sum);
    // With one column the product's type is a vector, whose value sits in def; there are no column
    // elements to write to.
    if (columns == 1)
      product->def = sum;
    else
      product->elems[i]->def = sum;
  }
  if (transpose_result) return vtn_ssa_transpose(b, product);
  return product;
}

vtn_ssa_value* vtn_matrix_scale(spirv_translation_state& b, vtn_ssa_value* matrix, nir_def* scalar) {
  // A matrix that has a known transpose is scaled in that form and turned back afterwards, which
  // is right because scaling does not depend on the layout. The recursion needs the stored
  // transpose to have no transpose link of its own back to this matrix.
  if (matrix->transposed) return vtn_ssa_transpose(b, vtn_matrix_scale(b, matrix->transposed, scalar));
  vtn_ssa_value* dest = vtn_ssa_value_create(b, matrix->type);
  // Integer matrices need an integer multiply; every other base type takes the float one.
  const bool integer = glsl_base_type_is_signed_integer(matrix->type->base_type) ||
                       glsl_base_type_is_unsigned_integer(matrix->type->base_type);
  for (size_t i = 0; i < dest->elems.size(); ++i)
    dest->elems[i]->def = integer ? b.nb.imul(matrix->elems[i]->def, scalar) : b.nb.fmul(matrix->elems[i]->def, scalar);
  return dest;
}

// Picks the algorithm for one matrix opcode. Operand counts and shapes are checked per case,
// because the helpers index their operands directly and read either columns or a single def
// depending on the shape.
vtn_ssa_value* vtn_matrix_alu(spirv_translation_state& b, spv_op opcode, std::span<vtn_ssa_value* const> src) {
  const auto need = [&](size_t count) {
    vtn_fail_if(b, src.size() < count, "%s takes %zu operands", spirv_name_op(opcode), count);
  };
  // Demands a matrix or a non-matrix in each of the first two places, and refuses values held in
  // variables, which have no SSA def or columns to compute with.
  const auto shapes = [&](bool first_matrix, bool second_matrix) {
    need(2);
    vtn_fail_if(b,
                glsl_type_is_matrix(src[0]->type) != first_matrix ||
                    glsl_type_is_matrix(src[1]->type) != second_matrix || src[0]->is_variable || src[1]->is_variable,
                "The operands of %s have the wrong shapes", spirv_name_op(opcode));
  };
  switch (opcode) {
    case O::OpTranspose: return vtn_ssa_transpose(b, src[0]);
    case O::OpFNegate: return columnwise(b, src[0]->type, src.first(1), nir_op_fneg);
    case O::OpFAdd: need(2); return columnwise(b, src[0]->type, src.first(2), nir_op_fadd);
    case O::OpFSub: need(2); return columnwise(b, src[0]->type, src.first(2), nir_op_fsub);
    case O::OpMatrixTimesScalar:
      shapes(true, false);
      vtn_fail_if(b, !glsl_type_is_vector_or_scalar(src[1]->type), "The scale of a matrix must be a scalar");
      return vtn_matrix_scale(b, src[0], src[1]->def);
    // A row vector times M equals transpose(M) times the same vector as a column, so the operands
    // change places and the ordinary product does the work.
    case O::OpVectorTimesMatrix: need(2); return vtn_matrix_product(b, vtn_ssa_transpose(b, src[1]), src[0]);
    case O::OpMatrixTimesVector: shapes(true, false); return vtn_matrix_product(b, src[0], src[1]);
    case O::OpMatrixTimesMatrix: shapes(true, true); return vtn_matrix_product(b, src[0], src[1]);
    default:
      vtn_abort_translation(b, "%s: %s (%u)\n", "unknown matrix opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

// Cuts the source into pieces of the smaller of the two component sizes, lowest bits first, then
// joins them into components of the wanted size. Narrowing needs only the cutting, widening only
// the joining. Two 32-bit components become one 64-bit component with component 0 in the low half.
nir_def* vtn_bitcast_vector_bits(spirv_translation_state& b, nir_def* source, unsigned bit_size) {
  nir_builder& nb = b.nb;
  const unsigned s = source->bit_size;
  if (s == bit_size) return source;
  const unsigned piece_bits = std::min(s, bit_size);
  std::vector<nir_def*> pieces;
  for (unsigned c = 0; c < source->num_components; ++c) {
    nir_def* component = nb.channel(source, c);
    nir_def* split = nullptr;
    // When widening, the source components are the pieces already.
    if (s == piece_bits) {
      pieces.push_back(component);
      continue;
    }
    if (s == 32 && piece_bits == 16)
      split = nb.unpack_32_2x16(component);
    else if (s == 32 && piece_bits == 8)
      split = nb.unpack_32_4x8(component);
    else if (s == 64 && piece_bits == 32)
      split = nb.unpack_64_2x32(component);
    else if (s == 64 && piece_bits == 16)
      split = nb.unpack_64_4x16(component);
    else if (s == 64 && piece_bits == 8) {
      // Goes from 64 to 8 bits in two steps, through two 32-bit halves. The low half's bytes have
      // to be pushed first to keep the pieces in order from the lowest bits.
      nir_def* halves = nb.unpack_64_2x32(component);
      nir_def* low = nb.unpack_32_4x8(nb.channel(halves, 0));
      nir_def* high = nb.unpack_32_4x8(nb.channel(halves, 1));
      for (nir_def* half : {low, high})
        for (unsigned k = 0; k < 4; ++k) pieces.push_back(nb.channel(half, k));
      continue;
    }
    if (split) {
      for (unsigned k = 0; k < split->num_components; ++k) pieces.push_back(nb.channel(split, k));
    } else {
      // The general way for sizes with no unpack opcode above: shift the wanted piece down and
      // truncate. A 16-bit component gives bytes from shifts of 0 and 8.
      for (unsigned k = 0; k < s / piece_bits; ++k)
        pieces.push_back(nb.u2u(nb.ushr(component, nb.imm_int(k * piece_bits, 32)), piece_bits));
    }
  }
  if (bit_size == piece_bits) return nb.vec(pieces);

  const unsigned group = bit_size / piece_bits;
  std::vector<nir_def*> results;
  // Only full groups are joined, so callers must pass a source whose total bits are a multiple of
  // bit_size. vtn_emit_bitcast makes sure of this by comparing the total sizes first.
  for (size_t first = 0; first + group <= pieces.size(); first += group) {
    const std::span<nir_def* const> part(pieces.data() + first, group);
    const auto vec = [&](std::span<nir_def* const> defs) {
      return nb.vec(nir_list_arg<nir_def*>(defs.data(), defs.size()));
    };
    nir_def* joined;
    if (piece_bits == 16 && bit_size == 32)
      joined = nb.pack_32_2x16(vec(part));
    else if (piece_bits == 8 && bit_size == 32)
      joined = nb.pack_32_4x8(vec(part));
    else if (piece_bits == 32 && bit_size == 64)
      joined = nb.pack_64_2x32(vec(part));
    else if (piece_bits == 16 && bit_size == 64)
      joined = nb.pack_64_4x16(vec(part));
    else if (piece_bits == 8 && bit_size == 64)
      joined = nb.pack_64_2x32(nb.vec({nb.pack_32_4x8(vec(part.first(4))), nb.pack_32_4x8(vec(part.subspan(4)))}));
    else {
      // The general way to join: each piece is zero-extended before its shift, so the OR cannot
      // disturb its neighbours. Two bytes become b0 | b1 << 8 in 16 bits.
      joined = nb.imm_int(0, bit_size);
      for (unsigned k = 0; k < group; ++k)
        joined = nb.ior(joined, nb.ishl(nb.u2u(part[k], bit_size), nb.imm_int(k * piece_bits, 32)));
    }
    results.push_back(joined);
  }
  return nb.vec(results);
}

void vtn_emit_bitcast(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  vtn_fail_if(b, w.size() != 4, "count == 4");
  const vtn_type* type = vtn_expect_type(b, w[1]);
  // A matrix result lives in a variable, not in an SSA vector, so it is handed over before the
  // vector checks below.
  if (type->base_type == vtn_base_type_cooperative_matrix) return vtn_emit_cmat_op(b, opcode, w);
  vtn_fail_if(b, !type->type || !glsl_type_is_vector_or_scalar(type->type) || type->type->is_cmat(),
              "OpBitcast must give a vector or scalar");
  nir_def* source = vtn_def_of_id(b, w[3]);
  const unsigned bits = vtn_glsl_bit_size(type->type);
  // Compares totals, not component counts: two 32-bit components may become one 64-bit scalar,
  // since both hold 64 bits.
  vtn_fail_if(b, source->num_components * source->bit_size != type->type->vector_elements * bits,
              "Source (%%%u) and destination (%%%u) of OpBitcast must have the same total number of bits", w[3], w[2]);
  vtn_push_def(b, w[2], vtn_bitcast_vector_bits(b, source, bits));
}

// Uses a packed dot-product opcode where the operand shape allows one and otherwise multiplies and
// adds component by component. In both cases a saturating accumulation has to clamp at the width
// of the result type, which decides where the accumulator is added.
void vtn_emit_integer_dot(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const bool accumulate = opcode == O::OpSDotAccSat || opcode == O::OpUDotAccSat || opcode == O::OpSUDotAccSat;
  const unsigned num_inputs = accumulate ? 3 : 2;
  // The three extra words are the opcode word, the result type and the result id.
  vtn_fail_if(b, w.size() < num_inputs + 3, "count >= num_inputs + 3");
  const vtn_type* dest_type = vtn_expect_type(b, w[1]);
  vtn_value* result = vtn_value_lookup(b, w[2]);
  vtn_apply_no_contraction(b, result);

  std::array<vtn_ssa_value*, 3> src{};
  for (unsigned i = 0; i < num_inputs; ++i) {
    src[i] = vtn_ssa_value_of(b, w[3 + i]);
    vtn_fail_if(b, !glsl_type_is_vector_or_scalar(src[i]->type) || src[i]->is_variable,
                "glsl_type_is_vector_or_scalar(vtn_src[i]->type)");
  }
  const char* name = spirv_name_op(opcode);
  nir_def* x = src[0]->def;
  nir_def* y = src[1]->def;
  vtn_fail_if(b, x->num_components != y->num_components || x->bit_size != y->bit_size,
              "Vector 1 and vector 2 source of opcode %s must have the same type", name);
  nir_def* accumulator = nullptr;
  if (accumulate) {
    vtn_fail_if(b, src[2]->type != glsl_get_bare_type(dest_type->type),
                "Accumulator type must be the same as Result Type for opcode %s", name);
    accumulator = src[2]->def;
  }
  // The mixed form counts as signed, because its products and its result can be negative; only the
  // second operand is read as unsigned.
  const bool is_signed = opcode != O::OpUDot && opcode != O::OpUDotAccSat;
  const bool mixed = opcode == O::OpSUDot || opcode == O::OpSUDotAccSat;
  const unsigned r = vtn_glsl_bit_size(dest_type->type);

  nir_def* sum = nullptr;
  bool accumulated = false;
  // A scalar operand is a vector packed by the shader itself, so it always takes this path, even
  // for results wider than 32 bits.
  const bool packed_4x8 = (x->num_components == 4 && x->bit_size == 8 && r <= 32) || x->num_components == 1;
  // The mixed form is left out, so a mixed product of two 16-bit components goes to the loop at
  // the end.
  const bool packed_2x16 = x->num_components == 2 && x->bit_size == 16 && r <= 32 && !mixed;
  if (packed_4x8) {
    if (x->num_components == 1) {
      vtn_fail_if(b, x->bit_size != 32, "%s: %s (%u)\n", "Invalid source types.", name, unsigned(opcode));
      // Packed operands are followed by one more word, the vector format: word 5 in the plain form
      // and word 6 when there is an accumulator.
      vtn_fail_if(b, w.size() != num_inputs + 4, "count == (num_inputs + 4)");
      vtn_fail_if(b, w[num_inputs + 3] != packed_vector_format_4x8,
                  "Unsupported vector packing format %d for opcode %s", int(w[num_inputs + 3]), name);
    } else {
      x = nb.pack_32_4x8(x);
      y = nb.pack_32_4x8(y);
    }
    nir_def* zero = nb.imm_int(0, 32);
    // The saturating opcodes clamp at 32 bits, so they can take the accumulator only when the
    // result has 32 bits. For other widths the dot product is formed with a zero accumulator and
    // the real one is added later at the right width.
    if (accumulate && r == 32) {
      accumulated = true;
      sum = mixed ? nb.sudot_4x8_iadd_sat(x, y, accumulator)
                  : (is_signed ? nb.sdot_4x8_iadd_sat(x, y, accumulator) : nb.udot_4x8_uadd_sat(x, y, accumulator));
    } else {
      // Four products of 8-bit values always fit here: the largest unsigned sum is 4 * 255 * 255 =
      // 260100.
      sum = mixed ? nb.sudot_4x8_iadd(x, y, zero)
                  : (is_signed ? nb.sdot_4x8_iadd(x, y, zero) : nb.udot_4x8_uadd(x, y, zero));
    }
  } else if (packed_2x16) {
    x = nb.pack_32_2x16(x);
    y = nb.pack_32_2x16(y);
    if (accumulate && r == 32) {
      accumulated = true;
      sum = is_signed ? nb.sdot_2x16_iadd_sat(x, y, accumulator) : nb.udot_2x16_uadd_sat(x, y, accumulator);
    } else {
      nir_def* zero = nb.imm_int(0, 32);
      sum = is_signed ? nb.sdot_2x16_iadd(x, y, zero) : nb.udot_2x16_uadd(x, y, zero);
    }
  }
  if (sum) {
    // The packed opcodes return 32 bits, so the sum is resized to the result width before the
    // accumulator, which already has that width, is added.
    if (!accumulated && r != 32) sum = is_signed ? nb.i2i(sum, r) : nb.u2u(sum, r);
    if (accumulate && !accumulated) sum = is_signed ? nb.iadd_sat(sum, accumulator) : nb.uadd_sat(sum, accumulator);
  } else {
    // The components are extended to the result width before the multiplication, so products are
    // formed at that width and not at the narrower source width.
    for (unsigned i = 0; i < x->num_components; ++i) {
      nir_def* xi = nb.channel(x, i);
      nir_def* yi = nb.channel(y, i);
      xi = is_signed ? nb.i2i(xi, r) : nb.u2u(xi, r);
      // The second operand of the mixed form is unsigned and must be zero-extended: an 8-bit 0xFF
      // counts as 255, not as -1.
      yi = is_signed && !mixed ? nb.i2i(yi, r) : nb.u2u(yi, r);
      nir_def* product = nb.imul(xi, yi);
      sum = sum ? nb.iadd(sum, product) : product;
    }
    // The accumulator is added once, after the whole sum, so saturation applies only to this last
    // step.
    if (accumulate) sum = opcode == O::OpUDotAccSat ? nb.uadd_sat(sum, accumulator) : nb.iadd_sat(sum, accumulator);
  }
  vtn_push_def(b, w[2], sum);
  // Puts the builder's exact flag back to the translation's setting, as the decorations of this
  // result may have changed it above.
  nb.exact = b.exact;
}

}  // namespace brelind
