/*
 * Checks the exact words that the declaration and instruction emitters write, the section each
 * lands in and the capabilities they add. A case calls an emitter on a builder, then reads back a
 * whole section or its last instruction. Where an emitter makes types or constants itself, the
 * test asks for the same one afterwards: shared declarations return the existing id, which then
 * serves as the expected operand. Operand ids are mostly arbitrary distinct numbers, since the
 * emitters only copy them.
 */
#include <gtest/gtest.h>

#include "drivers/zarn/spirv/declarations.h"
#include "drivers/zarn/spirv/instructions.h"
#include "section_words.h"

namespace brelind {
namespace {

// The argument words of the only constant of the builder.
std::vector<uint32_t> constant_words(const spirv_builder& b) {
  // OpConstant is the opcode word, the type id and the result id, then the value, so the value
  // starts at word 3.
  for (const std::vector<uint32_t>& instruction : section_instructions(b.types_consts_globals))
    if (spv_op(instruction[0] & 0xFFFF) == spv_op::OpConstant) return {instruction.begin() + 3, instruction.end()};
  // Without an OpConstant the result is empty, which matches no row, so a missing constant fails
  // the comparison.
  return {};
}

TEST(spirv_declarations, constant_words_and_capabilities) {
  struct row {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    uint32_t (*make)(spirv_builder&);
    std::vector<uint32_t> words;
    std::set<spv_capability> capabilities;
  };
  // Values of 64 bits are written low word first: 0x100000002 becomes 2, 1. Narrower ones fill a
  // whole word, and signed ones are sign-extended, so an 8-bit -1 is 0xFFFFFFFF. In the second
  // row, halves just above 1 are 2^-10 apart, so 2^-11 is a tie and 2^-40 tips it up to 0x3C01.
  // Going through a 32-bit float would lose the 2^-40 and round the tie down to 0x3C00.
  const row rows[] = {
      {"half 1.0",
       [](spirv_builder& b) { return spirv_builder_const_float(b, 16, 1.0); },
       {0x3C00},
       {spv_capability::Float16}},
      // Between two halves nearest to 1: rounded once, to even, from the double.
      {"half 1 + 2^-11 + 2^-40",
       [](spirv_builder& b) { return spirv_builder_const_float(b, 16, 1.0 + 0x1p-11 + 0x1p-40); },
       {0x3C01},
       {spv_capability::Float16}},
      {"float 1.0", [](spirv_builder& b) { return spirv_builder_const_float(b, 32, 1.0); }, {0x3F800000}, {}},
      {"double 1.0",
       [](spirv_builder& b) { return spirv_builder_const_float(b, 64, 1.0); },
       {0, 0x3FF00000},
       {spv_capability::Float64}},
      {"uint64",
       [](spirv_builder& b) { return spirv_builder_const_uint(b, 64, 0x100000002); },
       {2, 1},
       {spv_capability::Int64}},
      {"int8 -1",
       [](spirv_builder& b) { return spirv_builder_const_int(b, 8, -1); },
       {0xFFFFFFFF},
       {spv_capability::Int8}},
      {"uint16", [](spirv_builder& b) { return spirv_builder_const_uint(b, 16, 5); }, {5}, {spv_capability::Int16}},
  };
  for (const row& r : rows) {
    spirv_builder b;
    EXPECT_NE(r.make(b), 0u) << r.what;
    EXPECT_EQ(constant_words(b), r.words) << r.what;
    // The sets are compared whole, so the 32-bit row also shows that this width asks for no
    // capability.
    EXPECT_EQ(b.capabilities, r.capabilities) << r.what;
  }
}

// The opcode itself carries the value, so each constant is only three words: opcode, type and
// result. The second request for true returns the first id and writes nothing, which leaves three
// instructions with the type.
TEST(spirv_declarations, booleans_are_their_own_opcodes) {
  spirv_builder b;
  const uint32_t yes = spirv_builder_const_bool(b, true), no = spirv_builder_const_bool(b, false);
  EXPECT_EQ(spirv_builder_const_bool(b, true), yes);
  EXPECT_EQ(section_instructions(b.types_consts_globals),
            (std::vector<std::vector<uint32_t>>{{first_word(spv_op::OpTypeBool, 2), 1},
                                                {first_word(spv_op::OpConstantTrue, 3), 1, yes},
                                                {first_word(spv_op::OpConstantFalse, 3), 1, no}}));
}

// The argument 2 marks an image used without a sampler, as storage images and subpass inputs are.
// Multisampling one needs StorageImageMultisample, except for subpass data.
TEST(spirv_declarations, multisampled_storage_images_need_a_capability_unless_subpass_data) {
  for (const spv_dim dim : {spv_dim::Dim2D, spv_dim::SubpassData}) {
    spirv_builder b;
    const uint32_t image = spirv_builder_type_image(b, 7, dim, false, false, true, 2, spv_image_format::Unknown);
    // An image type is shared like a scalar type; the section compared below holds one instruction
    // after both requests.
    EXPECT_EQ(spirv_builder_type_image(b, 7, dim, false, false, true, 2, spv_image_format::Unknown), image);
    EXPECT_EQ(b.capabilities.contains(spv_capability::StorageImageMultisample), dim == spv_dim::Dim2D);
    // After the sampled type 7 and the dimension come depth 0, arrayed 0, multisampled 1, sampled
    // 2 and format 0. The first word is a length of 9 with opcode 0x19.
    EXPECT_EQ(section_words(b.types_consts_globals),
              (std::vector<uint32_t>{0x00090019, image, 7, uint32_t(dim), 0, 0, 1, 2, 0}));
  }
  // With 1, an image read through a sampler, multisampling adds no capability.
  spirv_builder sampled;
  spirv_builder_type_image(sampled, 7, spv_dim::Dim2D, false, false, true, 1, spv_image_format::Unknown);
  EXPECT_TRUE(sampled.capabilities.empty());
}

TEST(spirv_declarations, specialisation_constants_and_variables_go_to_their_sections) {
  spirv_builder b;
  // The caller gives only the width. The instruction's last word is the default value, 1, which
  // holds unless the constant is specialised; the 1 before the result is the id of uint.
  const uint32_t spec = spirv_builder_spec_const_uint(b, 32);
  EXPECT_EQ(section_instructions(b.types_consts_globals).back(), (std::vector<uint32_t>{0x00040032, 1, spec, 1}));
  const uint32_t parts[] = {spec, spec, spec};
  const uint32_t size = spirv_builder_spec_const_composite(b, 9, parts);
  EXPECT_EQ(section_words(b.instructions),
            (std::vector<uint32_t>{first_word(spv_op::OpSpecConstantComposite, 6), 9, size, spec, spec, spec}));
  // The storage class picks the section: Function variables are kept apart in local_vars, to be
  // put into the entry function later, while a Private one joins the types and constants.
  const uint32_t global = spirv_builder_emit_var(b, 5, spv_storage_class::Private);
  const uint32_t local = spirv_builder_emit_var(b, 6, spv_storage_class::Function);
  EXPECT_EQ(section_instructions(b.types_consts_globals).back(),
            (std::vector<uint32_t>{0x0004003B, 5, global, uint32_t(spv_storage_class::Private)}));
  EXPECT_EQ(section_words(b.local_vars),
            (std::vector<uint32_t>{0x0004003B, 6, local, uint32_t(spv_storage_class::Function)}));
  // The generic emitter puts specialisation-constant operations among the globals, other operations in code.
  const size_t code = b.instructions.num_words;
  spirv_builder_emit_op(b, spv_op::OpSpecConstantOp, 1, uint32_t(spv_op::OpIAdd), spec, spec);
  spirv_builder_emit_op(b, spv_op::OpSpecConstant, 1, 42);
  // An unchanged length of the code section shows that both operations above went elsewhere.
  EXPECT_EQ(b.instructions.num_words, code);
  spirv_builder_emit_op(b, spv_op::OpIAdd, 1, spec, spec);
  // The addition does go into the code, as five words: opcode, type, result and two operands.
  EXPECT_EQ(b.instructions.num_words, code + 5);
}

// Decorations have three shapes: 3 words when the decoration takes no literal, 4 with one, and 5
// for a structure member, whose index (1 here) stands before the decoration. They stay in the
// order of the calls.
TEST(spirv_declarations, decorations) {
  spirv_builder b;
  spirv_builder_emit_location(b, 4, 2);
  spirv_builder_emit_xfb_stride(b, 4, 16);
  spirv_builder_emit_decoration(b, 4, spv_decoration::Flat);
  spirv_builder_emit_member_offset(b, 5, 1, 8);
  EXPECT_EQ(section_instructions(b.decorations),
            (std::vector<std::vector<uint32_t>>{{0x00040047, 4, uint32_t(spv_decoration::Location), 2},
                                                {0x00040047, 4, uint32_t(spv_decoration::XfbStride), 16},
                                                {0x00030047, 4, uint32_t(spv_decoration::Flat)},
                                                {0x00050048, 5, 1, uint32_t(spv_decoration::Offset), 8}}));
}

// The last instruction written into the function section.
std::vector<uint32_t> last_instruction(const spirv_builder& b) { return section_instructions(b.instructions).back(); }

// The operands present choose the opcode: dref gives the Dref forms, proj the Proj forms, and a
// lod or a full pair of derivatives the ExplicitLod forms. The other operands follow a mask word
// in the order of their bits.
TEST(spirv_instructions, image_sample_forms_and_operands) {
  struct row {
    const char* what;
    // An id of 0 means that the operand is absent, so a row sets only the fields it is about.
    spirv_image_operands operands;
    spv_op op;
    std::vector<uint32_t> tail;  // after the coordinate
  };
  // Every id differs, so an operand in the wrong place can't pass for another.
  constexpr uint32_t coord = 20, lod = 21, dref = 22, dx = 23, dy = 24, const_offset = 25, offset = 26, bias = 27,
                     proj = 28, min_lod = 29;
  // The mask bits are bias 0x1, lod 0x2, gradients 0x4, constant offset 0x8 and minimum lod 0x80;
  // a constant offset with a minimum lod gives 0x88. The mask is written even when it is 0. A dref
  // is no mask operand and comes before it, and proj only selects the opcode: its id is not
  // written.
  const row rows[] = {
      {"implicit", {.coord = coord}, spv_op::OpImageSampleImplicitLod, {0}},
      {"bias", {.coord = coord, .bias = bias}, spv_op::OpImageSampleImplicitLod, {0x1, bias}},
      {"lod wins over gradients",
       {.coord = coord, .lod = lod, .dx = dx, .dy = dy},
       spv_op::OpImageSampleExplicitLod,
       {0x2, lod}},
      {"gradients", {.coord = coord, .dx = dx, .dy = dy}, spv_op::OpImageSampleExplicitLod, {0x4, dx, dy}},
      {"one derivative is none", {.coord = coord, .dx = dx}, spv_op::OpImageSampleImplicitLod, {0}},
      {"constant offset wins",
       {.coord = coord, .const_offset = const_offset, .offset = offset, .min_lod = min_lod},
       spv_op::OpImageSampleImplicitLod,
       {0x88, const_offset, min_lod}},
      {"dref", {.coord = coord, .dref = dref}, spv_op::OpImageSampleDrefImplicitLod, {dref, 0}},
      {"projective dref explicit",
       {.coord = coord, .proj = proj, .lod = lod, .dref = dref},
       spv_op::OpImageSampleProjDrefExplicitLod,
       {dref, 0x2, lod}},
  };
  for (const row& r : rows) {
    spirv_builder b;
    // Raising the counter keeps new ids clear of the operand ids 10 to 29 used here.
    b.last_id = 100;
    const uint32_t result = spirv_builder_emit_image_sample(b, 10, 11, r.operands);
    // Five words are fixed: opcode, type, result, image and coordinate. With the lone mask word of
    // the implicit form that makes 6.
    std::vector<uint32_t> expected{first_word(r.op, 5 + r.tail.size()), 10, result, 11, coord};
    expected.insert(expected.end(), r.tail.begin(), r.tail.end());
    EXPECT_EQ(last_instruction(b), expected) << r.what;
  }

  // A separate image and sampler are joined first, and the sample reads the joined value.
  spirv_builder b;
  const uint32_t joined = spirv_builder_emit_sampled_image(b, 10, 12, 13);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpSampledImage, 5), 10, joined, 12, 13}));
  // The joined id takes the place of the image, so the sampler no longer appears in the sample
  // itself.
  const uint32_t texel = spirv_builder_emit_image_sample(b, 14, joined, {.coord = coord});
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageSampleImplicitLod, 6), 14, texel, joined, coord, 0}));
}

// A sparse instruction returns a structure of a uint residency code and the texel, so its result
// type is not the texel type 10 that was passed but a structure made by the emitter.
TEST(spirv_instructions, sparse_forms_return_a_new_residency_structure) {
  spirv_builder b;
  b.last_id = 100;
  const spirv_image_operands sample{.coord = 20, .proj = 21, .lod = 22, .dref = 23, .sparse = true};
  const uint32_t first = spirv_builder_emit_image_sample(b, 10, 11, sample);
  // A copy of the words is kept, since the fetch further down becomes the last instruction and its
  // type is compared with this one.
  const std::vector<uint32_t> instruction = last_instruction(b);
  EXPECT_EQ(spv_op(instruction[0] & 0xFFFF), spv_op::OpImageSparseSampleProjDrefExplicitLod);
  // The emitter has already made uint, so this request only finds its id. Were it new, OpTypeInt
  // rather than the structure would be the last declaration read below.
  const uint32_t uint32 = spirv_builder_type_uint(b, 32);
  EXPECT_EQ(section_instructions(b.types_consts_globals).back(),
            (std::vector<uint32_t>{first_word(spv_op::OpTypeStruct, 4), instruction[1], uint32, 10}));
  spirv_builder_emit_image_fetch(b, 10, 11, {.coord = 20, .sparse = true});
  EXPECT_EQ(spv_op(last_instruction(b)[0] & 0xFFFF), spv_op::OpImageSparseFetch);
  // Structures are not shared, so the fetch gets its own result type although its members are the
  // same.
  EXPECT_NE(last_instruction(b)[1], instruction[1]);
  EXPECT_NE(first, 0u);
}

TEST(spirv_instructions, fetch_gather_read_and_write_operands) {
  spirv_builder b;
  b.last_id = 100;
  // Lod 0x2 and sample 0x40 make the mask 0x42, and their ids follow in the order of the bits.
  uint32_t result = spirv_builder_emit_image_fetch(b, 10, 11, {.coord = 20, .lod = 21, .sample = 22});
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageFetch, 8), 10, result, 11, 20, 0x42, 21, 22}));
  // The component, id 30, is a fixed operand before the mask; an offset that is not constant has
  // the bit 0x10.
  result = spirv_builder_emit_image_gather(b, 10, 11, {.coord = 20, .offset = 23}, 30);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageGather, 8), 10, result, 11, 20, 30, 0x10, 23}));
  // With a dref, the comparison value takes the place of the component: 30 is passed but does not
  // appear.
  result = spirv_builder_emit_image_gather(b, 10, 11, {.coord = 20, .dref = 24}, 30);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageDrefGather, 7), 10, result, 11, 20, 24, 0}));
  // Only the sample is given among the optional operands, so the mask is 0x40 and the zeros leave
  // no words behind.
  result = spirv_builder_emit_image_read(b, 10, 11, 20, 0, 22, 0, false);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageRead, 7), 10, result, 11, 20, 0x40, 22}));
  // A write has no result, so image, coordinate and texel follow the opcode directly, with an
  // empty mask at the end.
  spirv_builder_emit_image_write(b, 11, 20, 25, 0, 0, 0);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpImageWrite, 5), 11, 20, 25, 0}));
  // A lod of 0 chooses the opcode without a level. Since the argument is an id, asking for level 0
  // itself would take the id of a constant 0.
  result = spirv_builder_emit_image_query_size(b, 10, 11, 0);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpImageQuerySize, 4), 10, result, 11}));
  result = spirv_builder_emit_image_query_size(b, 10, 11, 21);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpImageQuerySizeLod, 5), 10, result, 11, 21}));
}

// SPIR-V wants ids for scopes, semantics and dynamic indices, so the emitters turn the plain
// numbers they are given into 32-bit uint constants. The requests after each call find those
// constants and don't disturb the last instruction, as they touch only the section of
// declarations.
TEST(spirv_instructions, literals_become_unsigned_constants) {
  spirv_builder b;
  spirv_builder_emit_control_barrier(b, spv_scope::Workgroup, spv_scope::Device,
                                     uint32_t(spv_memory_semantics::AcquireRelease));
  const uint32_t workgroup = spirv_builder_const_uint(b, 32, uint32_t(spv_scope::Workgroup));
  const uint32_t device = spirv_builder_const_uint(b, 32, uint32_t(spv_scope::Device));
  const uint32_t semantics = spirv_builder_const_uint(b, 32, uint32_t(spv_memory_semantics::AcquireRelease));
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpControlBarrier, 4), workgroup, device, semantics}));
  // The caller gives no scope: the emitter supplies Subgroup, and bool as the result type.
  const uint32_t vote = spirv_builder_emit_vote(b, spv_op::OpGroupNonUniformAll, 40);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpGroupNonUniformAll, 5), spirv_builder_type_bool(b), vote,
                                   spirv_builder_const_uint(b, 32, uint32_t(spv_scope::Subgroup)), 40}));
  const uint32_t element = spirv_builder_emit_vector_extract(b, 7, 41, 2);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpVectorExtractDynamic, 5), 7, element, 41,
                                                        spirv_builder_const_uint(b, 32, 2)}));
  // The 5 is a value, not an id: the instruction refers to a constant 5.
  const uint32_t negated = spirv_builder_emit_unop_const(b, spv_op::OpSNegate, 7, 5);
  EXPECT_EQ(last_instruction(b),
            (std::vector<uint32_t>{first_word(spv_op::OpSNegate, 4), 7, negated, spirv_builder_const_uint(b, 32, 5)}));
}

// In the load's mask 0x32, 0x2 is the alignment, 0x10 makes the pointer visible and 0x20 marks it
// non-private. The store has 0x8, make available, in place of 0x10, hence 0x2A. The alignment
// follows as a literal, but the scope as the id of a constant.
TEST(spirv_instructions, coherent_access_is_made_visible_at_device_scope) {
  spirv_builder b;
  const uint32_t loaded = spirv_builder_emit_load_aligned(b, 7, 8, 4, true);
  // The scope is a signed constant here. The same number as a uint has another id, so const_uint
  // would not match.
  const uint32_t device = spirv_builder_const_int(b, 32, uint32_t(spv_scope::Device));
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpLoad, 7), 7, loaded, 8, 0x32, 4, device}));
  spirv_builder_emit_store_aligned(b, 8, loaded, 4, true);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpStore, 6), 8, loaded, 0x2A, 4, device}));
  // Without coherence only the alignment bit and its literal remain, and no scope is written.
  spirv_builder_emit_store_aligned(b, 8, loaded, 16, false);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpStore, 5), 8, loaded, 0x2, 16}));
  const uint32_t plain = spirv_builder_emit_load_aligned(b, 7, 8, 16, false);
  EXPECT_EQ(last_instruction(b), (std::vector<uint32_t>{first_word(spv_op::OpLoad, 6), 7, plain, 8, 0x2, 16}));
}

TEST(spirv_instructions, streams_are_named_when_not_the_only_one) {
  struct row {
    uint32_t stream;
    bool multistream;
    spv_op vertex, end;
  };
  // The short opcodes serve only stream 0 of a shader with one stream. Either a stream other than
  // 0 or several streams is enough to have it named.
  const row rows[] = {
      {0, false, spv_op::OpEmitVertex, spv_op::OpEndPrimitive},
      {1, false, spv_op::OpEmitStreamVertex, spv_op::OpEndStreamPrimitive},
      {0, true, spv_op::OpEmitStreamVertex, spv_op::OpEndStreamPrimitive},
  };
  for (const row& r : rows) {
    spirv_builder b;
    spirv_builder_emit_vertex(b, r.stream, r.multistream);
    spirv_builder_end_primitive(b, r.stream, r.multistream);
    const bool named = r.vertex == spv_op::OpEmitStreamVertex;
    // The stream operand is the id of a constant. The emitters made it already, and both
    // instructions refer to the same one.
    const uint32_t stream = named ? spirv_builder_const_uint(b, 32, r.stream) : 0;
    const auto code = section_instructions(b.instructions);
    // Stops here when an instruction is missing, since the checks below index both.
    ASSERT_EQ(code.size(), 2u);
    // A named form has the stream id as its second word; the short form is its opcode word alone.
    const auto expected = [&](spv_op op) {
      return named ? std::vector<uint32_t>{first_word(op, 2), stream} : std::vector<uint32_t>{first_word(op, 1)};
    };
    EXPECT_EQ(code[0], expected(r.vertex));
    EXPECT_EQ(code[1], expected(r.end));
  }
}

}  // namespace
}  // namespace brelind
