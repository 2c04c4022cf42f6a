/*
 * Checks the intrinsic table nir_intrinsic_infos and the queries that read it. The table tests
 * compare rows with one another, with hand-written samples and with the system value and image
 * naming rules. The tests on nir_intrinsic_rows build instructions from the rows and take them
 * through the validator, the printer and the serializer, while those on nir_intrinsic_queries
 * build small shaders and ask about single instructions. Both fixture names are aliases of
 * shader_fixture, whose shader and builder b the test bodies share. Loops over the table run to
 * nir_num_intrinsics and nir_num_index_kinds, so a new op or index kind is picked up without an
 * edit to them.
 */
#include <cctype>
#include <optional>
#include <set>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/serialize.h"
#include "shader_fixture.h"
#include "util/byte_stream.h"

namespace brelind {
namespace {

// The sizes are distinct powers of two, so a set of sizes is simply the sizes ORed together. The
// whole set is 121, which still fits the uint8_t used for it in the samples below.
constexpr unsigned all_bit_sizes = 1 | 8 | 16 | 32 | 64;

// Intrinsics whose sources must be registers or whole variables; every other one can be built from plain values.
bool needs_special_sources(nir_intrinsic_op op) {
  // The test that builds instructions from the rows skips the ops listed here, so listing one also
  // takes it out of that test's validation, printing and streaming checks. An op left to the
  // default is given plain 32-bit values as sources.
  switch (op) {
    case nir_intrinsic_load_deref:
    case nir_intrinsic_store_deref:
    case nir_intrinsic_copy_deref:
    case nir_intrinsic_load_reg:
    case nir_intrinsic_load_reg_indirect:
    case nir_intrinsic_store_reg:
    case nir_intrinsic_store_reg_indirect: return true;
    default: return false;
  }
}

// How the printer introduces each kind of index: its name and "=", save for these.
std::string index_label(nir_index_kind kind) {
  // The result is looked for as a substring of the printed instruction, so it holds just the fixed
  // start of the text and no value. nir_index_cmat_desc prints a type name instead of a label and
  // is handled by the caller.
  switch (kind) {
    case nir_index_write_mask: return "wrmask=";
    case nir_index_memory_semantics: return "mem_semantics=";
    case nir_index_memory_modes: return "mem_modes=";
    case nir_index_io_semantics: return "io location=";
    case nir_index_io_xfb: return "xfb(";
    case nir_index_io_xfb2: return "xfb2(";
    case nir_index_cmat_signed_mask: return "cmat_signed=";
    case nir_index_reg_num_components: return "num_components=";
    case nir_index_reg_bit_size: return "bit_size=";
    case nir_index_resource_access_intel: return "resource_intel=";
    // A kind whose printed label is not its table name plus "=" needs a case above, or the
    // printing test reports the label as lacking.
    default: return std::string(nir_index_names[kind]) + "=";
  }
}

// The shader written to a stream and read back; null when either fails.
tree_ptr<nir_shader> streamed_copy(nir_shader& shader) {
  // The copy takes its options pointer from the original shader, as the reader is handed it
  // separately from the bytes. The bytes stay in a named local so that they outlive the reader
  // built on them.
  byte_writer writer;
  if (!nir_serialize(writer, &shader)) return nullptr;
  const std::vector<uint8_t> bytes = writer.finish();
  byte_reader reader(bytes);
  return tree_ptr<nir_shader>(nir_deserialize(nullptr, shader.options, reader));
}

// Walks the rows once and checks the columns of each against one another, with no expected values
// written out. Two facts span rows and are gathered on the way: the names seen so far, and the
// index kinds that at least one row carries.
TEST(nir_intrinsic_table, rows_are_consistent) {
  std::set<std::string_view> names;
  std::array<bool, nir_num_index_kinds> used = {};
  for (unsigned op = 0; op < nir_num_intrinsics; op++) {
    const nir_intrinsic_info& row = nir_intrinsic_infos[op];
    SCOPED_TRACE(row.name);
    // insert() reports false in second when the name is already in the set, so a duplicate fails
    // at the later of the two rows.
    EXPECT_TRUE(names.insert(row.name).second);
    // These two are assertions because the loops below use the counts as bounds on the row's
    // fixed-size arrays. A count beyond the maximum has to end the test before anything is read
    // with it.
    ASSERT_LE(row.num_srcs, NIR_INTRINSIC_MAX_SRCS);
    ASSERT_LE(row.num_indices, NIR_INTRINSIC_MAX_INDICES);
    // A source's component count is a fixed number when above zero, 0 when it follows the
    // instruction's own component count, and -1 when any count will do. Nothing below -1 has a
    // meaning.
    for (unsigned i = 0; i < row.num_srcs; i++) EXPECT_GE(row.src_components[i], -1);
    for (unsigned i = row.num_srcs; i < NIR_INTRINSIC_MAX_SRCS; i++) EXPECT_EQ(row.src_components[i], 0);
    unsigned mapped = 0;
    for (unsigned kind = 0; kind < nir_num_index_kinds; kind++) {
      // index_map holds slots counted from one, which leaves 0 to mean that the row lacks the
      // kind. For nir_intrinsic_resource_intel the binding is second in the list, so
      // index_map[nir_index_binding] is 2 and indices[1] is nir_index_binding.
      if (!row.index_map[kind]) continue;
      mapped++;
      // Asserted first because the next line reads indices at this slot less one.
      ASSERT_LE(row.index_map[kind], row.num_indices);
      EXPECT_EQ(row.indices[row.index_map[kind] - 1], kind);
      used[kind] = true;
    }
    // The map has room for one slot per kind. A row listing the same kind twice would have
    // num_indices 2 but be counted once here, so the two numbers would differ.
    EXPECT_EQ(mapped, row.num_indices) << "an index kind is listed twice";
    // -1 means that no source sets the result's bit size, and it has to pass even for a row
    // without sources, where the test is -1 < 0. The cast keeps the comparison signed.
    EXPECT_LT(row.bit_size_src, int(row.num_srcs));
    EXPECT_EQ(row.dest_bit_sizes & ~all_bit_sizes, 0);
    // Written as an implication: whatever may be reordered may also be eliminated. The reverse
    // need not hold, which leaves three legal pairs of flags out of four.
    EXPECT_TRUE(row.can_eliminate || !row.can_reorder);
    if (!row.has_dest) {
      EXPECT_EQ(row.dest_components, 0);
      EXPECT_EQ(row.dest_bit_sizes, 0);
      EXPECT_EQ(row.bit_size_src, -1);
      EXPECT_FALSE(row.can_eliminate) << "an effect is never removed";
    }
    // The result's bit size comes either from a source or from the mask of allowed sizes. A row
    // that filled both columns would state two rules for one value.
    if (row.bit_size_src >= 0) EXPECT_EQ(row.dest_bit_sizes, 0);
  }
  // Can only be judged after the last row, since a kind may be carried by a single intrinsic
  // anywhere in the table.
  for (unsigned kind = 0; kind < nir_num_index_kinds; kind++)
    EXPECT_TRUE(used[kind]) << nir_index_names[kind] << " is carried by no intrinsic";
}

// A sample of the rows that only back ends form, a few of each suffix, column by column, with the offset source
// that nir_io_offset_src_index gives (-1 for none).
TEST(nir_intrinsic_table, back_end_rows_have_their_shapes) {
  // any and none share the value -1 but belong to different columns: any is a source's component
  // count, none a missing bit size source.
  constexpr int8_t sized = 0, any = -1, none = -1;
  // Names the three legal pairs of flags: pinned sets neither, removable sets can_eliminate alone,
  // and pure sets can_reorder as well.
  enum freedom { pinned, removable, pure };
  // The expected result columns. For example, {1, 0, 1} is one component whose bit size is that of
  // source 1, {sized, 32} is a 32-bit result with as many components as the instruction asks for,
  // and {sized, 0} leaves both bit size columns empty.
  struct result {
    uint8_t components, bit_sizes;
    int8_t bit_size_src = none;
  };
  const struct {
    nir_intrinsic_op op;
    std::vector<int8_t> srcs;
    std::optional<result> dest;
    std::vector<nir_index_kind> indices;
    freedom freedom;
    int offset_src = -1;
  } cases[] = {
      // clang-format off
      {nir_intrinsic_load_scalar_arg_amd, {}, result{sized, 32},
       {nir_index_base, nir_index_arg_upper_bound_u32_amd}, pure},
      {nir_intrinsic_global_atomic_swap_amd, {1, 1, 1, 1}, result{1, 0, 1},
       {nir_index_base, nir_index_atomic_op}, pinned},
      {nir_intrinsic_bvh64_intersect_ray_amd, {4, 1, 1, 3, 3, 3}, result{4, 32}, {}, removable},
      {nir_intrinsic_export_amd, {sized}, std::nullopt,
       {nir_index_base, nir_index_write_mask, nir_index_flags}, pinned},
      {nir_intrinsic_load_smem_amd, {1, 1}, result{sized, 32},
       {nir_index_access, nir_index_align_mul, nir_index_align_offset}, pure, 1},
      {nir_intrinsic_image_fragment_mask_load_amd, {1, 4}, result{1, 32},
       {nir_index_image_dim, nir_index_image_array, nir_index_format, nir_index_access, nir_index_range_base},
       removable},
      {nir_intrinsic_lane_permute_16_amd, {sized, 1, 1}, result{sized, 0, 0}, {}, removable},
      {nir_intrinsic_resource_intel, {1, 1, 1, 1}, result{1, 32},
       {nir_index_desc_set, nir_index_binding, nir_index_resource_access_intel, nir_index_resource_block_intel},
       pure},
      {nir_intrinsic_dpas_intel, {sized, any, any}, result{sized, 0},
       {nir_index_dest_type, nir_index_src_type, nir_index_saturate, nir_index_systolic_depth,
        nir_index_repeat_count}, pure},
      {nir_intrinsic_store_ssbo_block_intel, {sized, any, 1}, std::nullopt,
       {nir_index_write_mask, nir_index_access, nir_index_align_mul, nir_index_align_offset}, pinned},
      {nir_intrinsic_trace_ray_intel, {1, 1, 1}, std::nullopt, {nir_index_synchronous}, pinned},
      {nir_intrinsic_load_btd_global_arg_addr_intel, {}, result{1, 64}, {}, pure},
      {nir_intrinsic_ald_nv, {1, 1}, result{sized, 32},
       {nir_index_base, nir_index_range_base, nir_index_range, nir_index_flags}, removable},
      {nir_intrinsic_ldcx_nv, {1, 1}, result{sized, 0},
       {nir_index_access, nir_index_align_mul, nir_index_align_offset}, pure, 1},
      {nir_intrinsic_emit_vertex_nv, {1}, result{1, 32}, {nir_index_stream_id}, pinned},
      {nir_intrinsic_bar_sync_nv, {1, 1}, std::nullopt, {}, pinned},
      {nir_intrinsic_load_sm_id_nv, {}, result{1, 32}, {}, pure},
      {nir_intrinsic_load_tlb_color_brcm, {1}, result{sized, 32}, {nir_index_base, nir_index_component}, removable},
      {nir_intrinsic_load_orx, {1, 1}, result{sized, 0},
       {nir_index_access, nir_index_base, nir_index_format, nir_index_sign_extend}, removable},
      {nir_intrinsic_global_atomic_orx, {1, 1, 1}, result{1, 0, 2}, {nir_index_atomic_op}, pinned},
      {nir_intrinsic_load_coefficients_orx, {1}, result{3, 32},
       {nir_index_base, nir_index_component, nir_index_interp_mode, nir_index_io_semantics}, pure, 0},
      {nir_intrinsic_store_local_pixel_orx, {sized, 1, 2}, std::nullopt,
       {nir_index_base, nir_index_write_mask, nir_index_format, nir_index_explicit_coord}, pinned},
      {nir_intrinsic_bindless_image_store_block_orx, {any, 4, sized}, std::nullopt,
       {nir_index_image_dim, nir_index_image_array, nir_index_format, nir_index_access}, pinned},
      {nir_intrinsic_load_uvs_index_orx, {}, result{1, 16}, {nir_index_driver_location}, pure},
      // clang-format on
  };
  // Declared before the shader so that it is destroyed after it, as locals are torn down in
  // reverse order.
  glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, nullptr);
  // Takes ownership of the shader that the builder made; b keeps only a plain pointer to it and
  // must not be used once this is gone.
  tree_ptr<nir_shader> shader{b.shader};
  for (const auto& c : cases) {
    const nir_intrinsic_info& row = nir_intrinsic_infos[c.op];
    SCOPED_TRACE(row.name);
    // Comparing whole vectors checks the count, the order and the values at once, and a failure
    // prints both lists.
    EXPECT_EQ(std::vector<int8_t>(row.src_components, row.src_components + row.num_srcs), c.srcs);
    EXPECT_EQ(row.has_dest, c.dest.has_value());
    // A row without a result is held to zeros and, through the default of bit_size_src, to -1.
    // These are the same values that the consistency test demands.
    const result dest = c.dest.value_or(result{0, 0});
    EXPECT_EQ(row.dest_components, dest.components);
    EXPECT_EQ(row.dest_bit_sizes, dest.bit_sizes);
    EXPECT_EQ(row.bit_size_src, dest.bit_size_src);
    EXPECT_EQ(std::vector<nir_index_kind>(row.indices, row.indices + row.num_indices), c.indices);
    // The map counts slots from one, hence slot + 1. This ties the map to the expected list, not
    // just to the row's own.
    for (unsigned slot = 0; slot < c.indices.size(); slot++) EXPECT_EQ(row.index_map[c.indices[slot]], slot + 1);
    EXPECT_EQ(row.can_eliminate, c.freedom != pinned);
    EXPECT_EQ(row.can_reorder, c.freedom == pure);
    // The instruction is neither given sources nor inserted in a block; the two queries below are
    // asked of it as created.
    nir_intrinsic_instr* instr = nir_intrinsic_instr_create(b.shader, c.op);
    EXPECT_EQ(nir_io_offset_src_index(instr), c.offset_src);
    // Interpolation coefficients are those of an input.
    EXPECT_EQ(nir_io_intrinsic_mode(instr),
              c.op == nir_intrinsic_load_coefficients_orx ? nir_var_shader_in : nir_var_none);
  }
}

using nir_intrinsic_rows = shader_fixture;

// Every row built from values of the shapes that it asks for: the shader validates, every index is printed under
// its label, and the shader comes back whole from the stream.
TEST_F(nir_intrinsic_rows, every_intrinsic_builds_validates_prints_and_streams) {
  // One description serves both the instructions built here and the label check below, where the
  // matrix type's name is looked up from it again.
  const glsl_cmat_description matrix = {.element_type = GLSL_TYPE_FLOAT16,
                                        .scope = SCOPE_SUBGROUP,
                                        .rows = 16,
                                        .columns = 8,
                                        .use = GLSL_CMAT_USE_ACCUMULATOR};
  // Kept in build order so that printing can wait until the shader as a whole has been validated.
  std::vector<nir_intrinsic_instr*> built;
  for (unsigned op = 0; op < nir_num_intrinsics; op++) {
    const nir_intrinsic_info& row = nir_intrinsic_infos[op];
    if (needs_special_sources(nir_intrinsic_op(op))) continue;
    std::vector<nir_operand> srcs;
    // Sources with a fixed count get exactly that many components. Those marked 0 or -1 get 2,
    // which matches the .components = 2 passed to the builder, so sources that follow the
    // instruction's count agree with it.
    for (unsigned i = 0; i < row.num_srcs; i++)
      srcs.push_back(input(row.src_components[i] > 0 ? row.src_components[i] : 2, 32));
    nir_intrinsic_instr* instr = b.intrinsic(nir_intrinsic_op(op), {srcs.data(), srcs.size()},
                                             {.components = 2, .cmat_desc = matrix, .cmat_signed_mask = 0b1010});
    if (row.has_dest) {
      // A zero in the table means that the result takes the count requested, which is 2 here; any
      // other value wins over the request.
      const unsigned components = row.dest_components ? row.dest_components : 2;
      EXPECT_EQ(instr->def.num_components, components) << row.name;
    }
    built.push_back(instr);
  }
  // An assertion, so that the printer and the serializer are not run on a shader already known to
  // be malformed.
  ASSERT_EQ(nir_validation_errors(shader.get()), "");

  for (nir_intrinsic_instr* instr : built) {
    const nir_intrinsic_info& row = instr->info();
    const std::string text = nir_instr_to_string(instr);
    EXPECT_NE(text.find(std::string("@") + row.name), std::string::npos) << text;
    for (unsigned i = 0; i < row.num_indices; i++) {
      const std::string label =
          row.indices[i] == nir_index_cmat_desc ? glsl_cmat_type_get(matrix)->name : index_label(row.indices[i]);
      EXPECT_NE(text.find(label), std::string::npos) << text << " lacks " << label;
    }
    // The mask 0b1010 has bits 1 and 3 set, which print as B and Result. Bits 0 and 2 are clear,
    // so nothing may come between or before the two names.
    if (instr->has_cmat_signed_mask()) EXPECT_NE(text.find("cmat_signed=B|Result"), std::string::npos) << text;
  }

  tree_ptr<nir_shader> copy = streamed_copy(*shader);
  ASSERT_TRUE(copy);
  // The printed text contains the numbers of the SSA values. Renumbering both shaders the same way
  // leaves only real differences in structure to show up in the comparison.
  for (nir_shader* each : {shader.get(), copy.get()})
    for (nir_function_impl& impl : each->impls()) nir_impl_index_ssa_defs(&impl);
  EXPECT_EQ(nir_shader_to_string(copy.get()), nir_shader_to_string(shader.get()));
}

// The two swizzles print their masks field by field, the validator keeps each mask within its fields, and the
// mask survives the stream.
TEST_F(nir_intrinsic_rows, swizzle_masks_print_validate_and_stream) {
  nir_def* value = input(2, 32);
  // Four fields of two bits, lowest first: 0x1B is 00 01 10 11 in binary, so the fields read 3, 2,
  // 1, 0 and print as 3210.
  nir_intrinsic_instr* quad = b.intrinsic(nir_intrinsic_quad_swizzle_amd, {value}, {.swizzle_mask = 0x1B});
  // Three fields of five bits, lowest first: AND, OR and XOR. In 0x41F the low five bits give 31,
  // the next five give 0, and 0x41F >> 10 gives 1.
  nir_intrinsic_instr* masked =
      b.intrinsic(nir_intrinsic_masked_swizzle_amd, {value}, {.fetch_inactive = true, .swizzle_mask = 0x41F});
  EXPECT_NE(nir_instr_to_string(quad).find("swizzle_mask=3210"), std::string::npos) << nir_instr_to_string(quad);
  const std::string masked_text = nir_instr_to_string(masked);
  EXPECT_NE(masked_text.find("swizzle_mask=((id & 31) | 0) ^ 1"), std::string::npos) << masked_text;
  EXPECT_NE(masked_text.find("fetch_inactive=1"), std::string::npos) << masked_text;
  ASSERT_EQ(nir_validation_errors(shader.get()), "");

  tree_ptr<nir_shader> copy = streamed_copy(*shader);
  ASSERT_TRUE(copy);
  // Counted so that the loop cannot pass by finding no swizzle in the copy; both must have come
  // through.
  unsigned swizzles = 0;
  for (nir_function_impl& impl : copy->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.has_swizzle_mask()) {
        EXPECT_EQ(instr.swizzle_mask(), instr.intrinsic == nir_intrinsic_quad_swizzle_amd ? 0x1Bu : 0x41Fu);
        swizzles++;
      }
  EXPECT_EQ(swizzles, 2u);

  // Each pair holds the first mask too wide for the op: four fields of two bits end below 1 << 8,
  // and three of five bits end below 1 << 15. One less, 255 or 32767, sets every field to its
  // maximum and must still be accepted.
  for (auto [instr, mask] : {std::pair{quad, 1u << 8}, std::pair{masked, 1u << 15}}) {
    const uint32_t valid = instr->swizzle_mask();
    instr->set_swizzle_mask(mask);
    EXPECT_NE(nir_validation_errors(shader.get()), "") << nir_instr_to_string(instr);
    // Both swizzles sit in the same shader and the validator reports on the whole of it. The mask
    // must therefore be legal again before the other swizzle is tried, or that one's failure would
    // prove nothing.
    instr->set_swizzle_mask(mask - 1);
    EXPECT_EQ(nir_validation_errors(shader.get()), "") << nir_instr_to_string(instr);
    instr->set_swizzle_mask(valid);
  }
}

// Checks the mapping in both directions, first on chosen pairs and then by a round trip over the
// whole range of system values.
TEST(nir_intrinsic_table, system_values_and_their_loads) {
  const struct {
    // Plain unsigned instead of the enum, so that a bare number such as 200 can be asked about
    // too.
    unsigned value;
    nir_intrinsic_op load;
  } cases[] = {
      {SYSTEM_VALUE_VERTEX_ID, nir_intrinsic_load_vertex_id},
      {SYSTEM_VALUE_VERTICES_IN, nir_intrinsic_load_patch_vertices_in},
      {SYSTEM_VALUE_GLOBAL_GROUP_SIZE, nir_intrinsic_load_global_size},
      {SYSTEM_VALUE_SAMPLE_POS_OR_CENTER, nir_intrinsic_load_sample_pos_or_center},
      {SYSTEM_VALUE_WORKGROUP_INDEX, nir_intrinsic_load_workgroup_index},
      {SYSTEM_VALUE_RAY_INSTANCE_CUSTOM_INDEX, nir_intrinsic_load_ray_instance_custom_index},
      {SYSTEM_VALUE_RAY_WORLD_TO_OBJECT, nir_intrinsic_load_ray_world_to_object},
      {SYSTEM_VALUE_CULL_MASK, nir_intrinsic_load_cull_mask},
      {SYSTEM_VALUE_FRAG_INVOCATION_COUNT, nir_intrinsic_load_frag_invocation_count},
      {SYSTEM_VALUE_INSTANCE_INDEX, nir_num_intrinsics},
      {SYSTEM_VALUE_DEVICE_INDEX, nir_num_intrinsics},
      {SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, nir_num_intrinsics},
      {SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL, nir_num_intrinsics},
      {SYSTEM_VALUE_MESH_VIEW_INDICES, nir_num_intrinsics},
      {SYSTEM_VALUE_RESERVED0, nir_num_intrinsics},
      {SYSTEM_VALUE_RESERVED2, nir_num_intrinsics},
      {SYSTEM_VALUE_WARPS_PER_SM_NV, nir_intrinsic_load_warps_per_sm_nv},
      {SYSTEM_VALUE_SM_COUNT_NV, nir_intrinsic_load_sm_count_nv},
      {SYSTEM_VALUE_WARP_ID_NV, nir_intrinsic_load_warp_id_nv},
      {SYSTEM_VALUE_SM_ID_NV, nir_intrinsic_load_sm_id_nv},
      {SYSTEM_VALUE_MAX, nir_num_intrinsics},
      {200, nir_num_intrinsics},
  };
  // nir_num_intrinsics is one past the last op and stands for "no load". It is the answer for
  // values that no single load yields, for reserved ones and for SYSTEM_VALUE_MAX itself, so
  // callers must compare with it before using the result to index the table.
  for (const auto& [value, load] : cases) EXPECT_EQ(nir_intrinsic_for_system_value(value), load) << value;

  unsigned loaded = 0;
  for (unsigned value = 0; value < SYSTEM_VALUE_MAX; value++) {
    const nir_intrinsic_op load = nir_intrinsic_for_system_value(value);
    // No row exists at this index, so the value must be skipped before the table is read.
    if (load == nir_num_intrinsics) continue;
    loaded++;
    const nir_intrinsic_info& row = nir_intrinsic_infos[load];
    EXPECT_TRUE(std::string_view(row.name).starts_with("load_")) << row.name;
    EXPECT_EQ(row.num_srcs, 0) << row.name;
    EXPECT_TRUE(row.has_dest) << row.name;
    EXPECT_EQ(nir_system_value_from_intrinsic(load), value) << row.name;
  }
  // Values without a load are skipped silently above, so this count is what notices when one gains
  // or loses its load. It has to change along with the set of such values.
  EXPECT_EQ(loaded, 80u);  // all that the naming rule reaches
  // The way back is wider than the way there. The pull model value has no load in the cases above,
  // yet load_barycentric_model maps back to it, and an op that loads no system value, such as
  // load_ubo, gives SYSTEM_VALUE_MAX.
  EXPECT_EQ(nir_system_value_from_intrinsic(nir_intrinsic_load_barycentric_model), SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL);
  EXPECT_EQ(nir_system_value_from_intrinsic(nir_intrinsic_load_tess_coord_xy), SYSTEM_VALUE_TESS_COORD);
  EXPECT_EQ(nir_system_value_from_intrinsic(nir_intrinsic_load_ubo), SYSTEM_VALUE_MAX);
}

// The image rewrite relies on the three image families listing the same operations in the same order.
TEST(nir_intrinsic_table, image_families_run_in_step) {
  // The distance from an op in the deref family to its twin in the image family; twice that leads
  // to the bindless twin. From image_deref_load, one step gives image_load and two give
  // bindless_image_load. An op added to one family alone, or in another order, breaks the names
  // compared below.
  constexpr int family_size = nir_intrinsic_image_load - nir_intrinsic_image_deref_load;
  for (int op = nir_intrinsic_image_deref_load; op < nir_intrinsic_image_load; op++) {
    const std::string_view deref_name = nir_intrinsic_infos[op].name;
    // The prefix is cut off by length on the next line, which is only meaningful once it is known
    // to be there.
    ASSERT_TRUE(deref_name.starts_with("image_deref_"));
    const std::string operation(deref_name.substr(std::string_view("image_deref_").size()));
    EXPECT_EQ(nir_intrinsic_infos[op + family_size].name, "image_" + operation);
    EXPECT_EQ(nir_intrinsic_infos[op + 2 * family_size].name, "bindless_image_" + operation);
    EXPECT_EQ(nir_intrinsic_infos[op + family_size].num_srcs, nir_intrinsic_infos[op].num_srcs);
  }
}

using nir_intrinsic_queries = shader_fixture;

TEST_F(nir_intrinsic_queries, reorderability_follows_access_modes_and_system_values) {
  nir_variable* uniform = nir_variable_create(shader.get(), nir_var_uniform, glsl_vec4_type, "u");
  nir_variable* ssbo = nir_variable_create(shader.get(), nir_var_mem_ssbo, glsl_vec4_type, "s");
  nir_variable* coord = nir_variable_create(shader.get(), nir_var_system_value, glsl_vec4_type, "coord");
  // The location is what ties the variable to a system value, and so to the row whose flags decide
  // the answer for a load through the variable.
  coord->data.location = SYSTEM_VALUE_FRAG_COORD;
  nir_variable* lane_state = nir_variable_create(shader.get(), nir_var_system_value, glsl_bool_type, "lane_state");
  lane_state->data.location = SYSTEM_VALUE_HELPER_INVOCATION;
  // Loads through a deref of the variable and steps from the resulting value back to the
  // instruction that defines it, since the query takes an instruction.
  auto load = [&](nir_variable* var, gl_access_qualifier access = ACCESS_NONE) {
    return b.load(b.deref_var(var), access)->parent_instr->as<nir_intrinsic_instr>();
  };
  // The cases show the order of precedence. A uniform may be reordered by default and an SSBO only
  // with ACCESS_CAN_REORDER, but ACCESS_VOLATILE overrides both the mode and that flag. Loads of
  // system values, through a variable or direct, follow the can_reorder column of their row.
  const struct {
    nir_intrinsic_instr* instr;
    bool reorderable;
  } cases[] = {
      {load(uniform), true},
      {load(ssbo), false},
      {load(ssbo, ACCESS_CAN_REORDER), true},
      {load(uniform, gl_access_qualifier(ACCESS_VOLATILE | ACCESS_CAN_REORDER)), false},
      {load(coord), true},
      {load(lane_state), false},  // its loading intrinsic may only be removed
      {b.load_frag_coord()->parent_instr->as<nir_intrinsic_instr>(), true},
      {b.load_ssbo(0, 0)->parent_instr->as<nir_intrinsic_instr>(), false},
      {b.load_ubo(0, 0, {.access = ACCESS_VOLATILE})->parent_instr->as<nir_intrinsic_instr>(), false},
      {b.load_ray_t_max()->parent_instr->as<nir_intrinsic_instr>(), false},
  };
  for (const auto& [instr, reorderable] : cases)
    EXPECT_EQ(nir_intrinsic_is_reorderable(instr), reorderable) << nir_instr_to_string(instr);
}

TEST_F(nir_intrinsic_queries, copied_indices_and_operand_types) {
  nir_def* offset = b.imm_int(0);
  nir_intrinsic_instr* input_load =
      b.load_input(offset, {.base = 3, .component = 2, .dest_type = nir_type_float16, .range = 7})
          ->parent_instr->as<nir_intrinsic_instr>();
  // The semantics are read, changed and written back whole, so the fields other than location keep
  // what the builder gave them.
  nir_io_semantics semantics = input_load->io_semantics();
  semantics.location = VARYING_SLOT_VAR0 + 1;
  input_load->set_io_semantics(semantics);
  nir_intrinsic_instr* interpolated =
      b.load_interpolated_input(b.load_barycentric_pixel(), offset)->parent_instr->as<nir_intrinsic_instr>();
  // The target comes first and the source second. Only kinds that both instructions carry are
  // copied: base, component, type and semantics arrive, while the range of 7 is dropped because an
  // interpolated load has no such index.
  nir_intrinsic_copy_const_indices(interpolated, input_load);
  EXPECT_EQ(interpolated->base(), 3);
  EXPECT_EQ(interpolated->component(), 2u);
  EXPECT_EQ(interpolated->dest_type(), nir_type_float16);
  EXPECT_EQ(interpolated->io_semantics(), semantics);
  EXPECT_FALSE(interpolated->has_range());

  // The result's type is read from the dest_type index, while an offset source is an integer
  // whatever type the data has.
  EXPECT_EQ(nir_intrinsic_result_alu_type(input_load), nir_type_float16);
  EXPECT_EQ(nir_intrinsic_src_alu_type(input_load, 0), nir_type_int);  // the offset
  nir_intrinsic_instr* store = output(b.imm_float(1.0));
  EXPECT_EQ(nir_intrinsic_src_alu_type(store, 0), nir_type_float32);
  EXPECT_EQ(nir_intrinsic_src_alu_type(store, 1), nir_type_int);
  nir_intrinsic_instr* ssbo = b.store_ssbo(input(), 0, 4);
  // An SSBO store carries no type for its data, so the query answers invalid instead of guessing
  // from the bit size. The offset, source 2, is still known to be an integer.
  EXPECT_EQ(nir_intrinsic_src_alu_type(ssbo, 0), nir_type_invalid);
  EXPECT_EQ(nir_intrinsic_src_alu_type(ssbo, 2), nir_type_int);
}

TEST_F(nir_intrinsic_queries, bindings_are_chased_through_copies_only) {
  nir_def* index = b.vulkan_resource_index(input(), {.components = 2, .binding = 3, .desc_set = 1});
  nir_def* moved = b.alu(nir_op_mov, {index});
  // Rebuilds the vector from components 0 and 1 in their own order, which still counts as a copy.
  // Together with the mov and the read-first-invocation, it gives the chase three steps to see
  // through before it reaches the resource index.
  nir_def* straight = b.read_first_invocation(nir_build_vec(b, {nir_scalar{moved, 0}, nir_scalar{moved, 1}}));
  const nir_binding chased = nir_chase_binding(b.load_vulkan_descriptor(straight));
  EXPECT_TRUE(chased.success);
  EXPECT_TRUE(chased.read_first_invocation);
  EXPECT_EQ(chased.desc_set, 1u);
  EXPECT_EQ(chased.binding, 3u);
  EXPECT_EQ(chased.num_indices, 1u);
  // The same components in swapped order are no longer a copy, so the chase must fail instead of
  // reporting the binding. Arithmetic on the index, as in the next check, ends it too.
  EXPECT_FALSE(nir_chase_binding(nir_build_vec(b, {nir_scalar{index, 1}, nir_scalar{index, 0}})).success);
  EXPECT_FALSE(nir_chase_binding(b.iadd(index, index)).success);
  // A constant is taken as the binding number itself, with no resource index behind it.
  EXPECT_EQ(nir_chase_binding(b.imm_int(5)).binding, 5u);

  // A back end's resource handle gives its set, its binding and its first two sources as the indices.
  nir_def* set_base = input();
  nir_def* array_index = input();
  nir_def* handle =
      b.resource_intel(set_base, array_index, input(), input(),
                       {.binding = 7, .desc_set = 2, .resource_access_intel = NIR_RESOURCE_INTEL_BINDLESS});
  const nir_binding through_handle = nir_chase_binding(b.read_first_invocation(b.alu(nir_op_mov, {handle})));
  EXPECT_TRUE(through_handle.success);
  EXPECT_TRUE(through_handle.read_first_invocation);
  EXPECT_EQ(through_handle.desc_set, 2u);
  EXPECT_EQ(through_handle.binding, 7u);
  // Asserted because the two checks after it read the first two entries. The handle has four
  // sources, but only the first two count as indices.
  ASSERT_EQ(through_handle.num_indices, 2u);
  EXPECT_EQ(through_handle.indices[0], set_base);
  EXPECT_EQ(through_handle.indices[1], array_index);

  nir_variable* first = nir_variable_create(shader.get(), nir_var_mem_ssbo, glsl_vec4_type, "first");
  first->data.binding = 3;
  // The lookup returns a variable only when exactly one fits. Adding a second at binding 3 makes
  // the answer null, as does a binding whose chase failed, even though its number would match.
  EXPECT_EQ(nir_get_binding_variable(shader.get(), {.success = true, .binding = 3}), first);
  nir_variable* second = nir_variable_create(shader.get(), nir_var_mem_ssbo, glsl_vec4_type, "second");
  second->data.binding = 3;
  EXPECT_EQ(nir_get_binding_variable(shader.get(), {.success = true, .binding = 3}), nullptr);
  EXPECT_EQ(nir_get_binding_variable(shader.get(), {.success = false, .binding = 3}), nullptr);
}

// The payload is a value of its own, and the other operands reuse one and v3, so picking any other
// source would yield a different pointer and fail the comparison.
TEST_F(nir_intrinsic_queries, shader_calls_name_their_payload) {
  nir_def* payload = input();
  nir_def* v3 = input(3);
  nir_def* one = input();
  for (nir_intrinsic_instr* call :
       {b.trace_ray(one, one, one, one, one, one, v3, one, v3, one, payload),
        b.rt_trace_ray(one, one, one, one, one, one, v3, one, v3, one, payload, {.call_idx = 1, .stack_size = 16}),
        b.execute_callable(one, payload), b.rt_execute_callable(one, payload)})
    EXPECT_EQ(nir_get_shader_call_payload_src(call)->ssa, payload) << nir_instr_to_string(call);
}

TEST_F(nir_intrinsic_queries, varyings_that_fixed_function_reads_are_marked_not_removed) {
  // Stores to the given slot and returns the store itself, which is what the removal and capture
  // queries take. Capture is empty unless passed in.
  auto store_at = [&](unsigned slot, unsigned components, nir_io_xfb xfb = {}, nir_io_xfb xfb2 = {}) {
    nir_io_semantics semantics = {.location = slot};
    return b.store_output(input(components), 0, {.io_semantics = semantics, .io_xfb = xfb, .io_xfb2 = xfb2});
  };
  nir_intrinsic_instr* point_size = store_at(VARYING_SLOT_PSIZ, 1);
  // False means that the store was kept. Point size is read by fixed function, so instead of going
  // away the store gets no_varying, which says that the next shader does not read it.
  EXPECT_FALSE(nir_remove_varying(point_size, VORL_SHADER_FRAGMENT));
  EXPECT_TRUE(point_size->io_semantics().no_varying);

  // x and y captured as a pair, w alone; z is written but not captured.
  nir_io_xfb xy = {}, w = {};
  // The first xfb index describes components 0 and 1 and the second describes 2 and 3, so out[1]
  // of the second is w. A count of 2 at x sets bits 0 and 1, and a count of 1 at w sets bit 3,
  // giving 0b1011.
  xy.out[0].num_components = 2;
  w.out[1].num_components = 1;
  nir_intrinsic_instr* captured = store_at(VARYING_SLOT_VAR0, 4, xy, w);
  EXPECT_EQ(nir_instr_xfb_write_mask(captured), 0b1011u);
  EXPECT_FALSE(nir_remove_varying(captured, VORL_SHADER_FRAGMENT));

  nir_intrinsic_instr* unread = store_at(VARYING_SLOT_VAR0 + 1, 2);
  EXPECT_EQ(nir_instr_xfb_write_mask(unread), 0u);
  // Neither captured nor read by fixed function, so it really is removed. The pointer unread must
  // not be used after this.
  EXPECT_TRUE(nir_remove_varying(unread, VORL_SHADER_FRAGMENT));
  // Three stores were built and one removed, which leaves point size and the captured varying.
  unsigned stores = 0;
  for (nir_intrinsic_instr& instr : b.impl->each<nir_intrinsic_instr>())
    stores += instr.intrinsic == nir_intrinsic_store_output;
  EXPECT_EQ(stores, 2u);
}

}  // namespace
}  // namespace brelind
