/*
 * Drives a fresh spirv_builder per case and compares the resulting SPIR-V word for word. Emitters
 * append to separate sections of the builder. A test either reads one section through
 * section_words, or joins them behind the five-word header through finished_words or
 * spirv_builder_finish. Ids come from one counter in the builder, so expected ids follow from the
 * order of the calls. Many operand ids are plain numbers that nothing defines: the tests are about
 * encoding and placement, not about valid modules.
 */
#include "drivers/zarn/spirv/builder.h"

#include <gtest/gtest.h>

#include "drivers/zarn/spirv/declarations.h"
#include "drivers/zarn/spirv/instructions.h"
#include "section_words.h"

namespace brelind {
namespace {

// The fourth header word is the id bound, one above the highest id given, so it is 1 when no id
// was taken.
TEST(spirv_builder, empty_module_is_the_header_alone) {
  spirv_builder b;
  EXPECT_EQ(spirv_builder_get_num_words(b), 5u);
  EXPECT_EQ(finished_words(b, 0x00010600), (std::vector<uint32_t>{spirv_magic_number, 0x00010600, 0, 1, 0}));
}

// The word count predicted before joining must equal the joined size, also when repeated or
// implied capabilities were dropped.
TEST(spirv_builder, header_counts_ids_and_capabilities_come_first_once_each) {
  spirv_builder b;
  spirv_builder_emit_cap(b, spv_capability::Shader);
  spirv_builder_emit_cap(b, spv_capability::Shader);
  spirv_builder_emit_cap(b, spv_capability::Matrix);  // implied by Shader
  spirv_builder_emit_mem_model(b, spv_addressing_model::Logical, spv_memory_model::GLSL450);
  spirv_builder_type_void(b);
  spirv_builder_type_bool(b);
  const std::vector<uint32_t> words = finished_words(b);
  ASSERT_EQ(words.size(), spirv_builder_get_num_words(b));
  EXPECT_EQ(words[3], 3u);  // ids 1 and 2 were given
  // After the header, the operands 0 and 1 of OpMemoryModel are Logical and GLSL450; the 1 and 2
  // that end the type instructions are their ids.
  EXPECT_EQ(std::vector<uint32_t>(words.begin() + 5, words.end()),
            (std::vector<uint32_t>{first_word(spv_op::OpCapability, 2), uint32_t(spv_capability::Shader),
                                   first_word(spv_op::OpMemoryModel, 3), 0, 1, first_word(spv_op::OpTypeVoid, 2), 1,
                                   first_word(spv_op::OpTypeBool, 2), 2}));
}

// Each section lands where SPIR-V's logical layout puts it, whatever order it was written in.
TEST(spirv_builder, sections_are_joined_in_layout_order) {
  spirv_builder b;
  const uint32_t label = spirv_builder_new_id(b);
  spirv_builder_label(b, label);
  spirv_builder_emit_decoration(b, 7, spv_decoration::Flat);
  spirv_builder_type_void(b);
  spirv_builder_emit_name(b, 7, "");
  spirv_builder_emit_exec_mode(b, 7, spv_execution_mode::OriginUpperLeft);
  spirv_builder_emit_entry_point(b, spv_execution_model::Fragment, 7, "main", {});
  spirv_builder_emit_mem_model(b, spv_addressing_model::Logical, spv_memory_model::GLSL450);
  spirv_builder_import(b, "GLSL.std.450");
  spirv_builder_emit_extension(b, "SPV_KHR_x");
  const std::vector<uint32_t> words = finished_words(b);
  std::vector<spv_op> order;
  // An instruction's first word holds its length in the high half and its opcode in the low half,
  // so adding the length reaches the next instruction. OpExtension takes 4 words here, one plus
  // three for nine characters and the terminator, so the walk goes from 5 to 9.
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) order.push_back(spv_op(words[at] & 0xFFFF));
  EXPECT_EQ(order, (std::vector<spv_op>{spv_op::OpExtension, spv_op::OpExtInstImport, spv_op::OpMemoryModel,
                                        spv_op::OpEntryPoint, spv_op::OpExecutionMode, spv_op::OpName,
                                        spv_op::OpDecorate, spv_op::OpTypeVoid, spv_op::OpLabel}));
}

TEST(spirv_builder, strings_are_packed_and_terminated) {
  struct row {
    const char* text;
    std::vector<uint32_t> words;
  };
  // Four characters go into a word, the first in the lowest byte: "main" is 6D 61 69 6E, read as
  // 0x6E69616D. A string that fills its last word needs another zero word for the terminator,
  // while "abc" has room for it in the same word.
  const row rows[] = {
      {"", {0}},
      {"main", {0x6E69616D, 0}},
      {"abcde", {0x64636261, 0x65}},
      {"abc", {0x00636261}},
  };
  for (const row& r : rows) {
    spirv_builder b;
    spirv_builder_emit_name(b, 9, r.text);
    // The length counts the opcode word and the target id as well as the string, so "abcde" gives
    // 2 + 2 = 4.
    std::vector<uint32_t> expected{first_word(spv_op::OpName, 2 + r.words.size()), 9};
    expected.insert(expected.end(), r.words.begin(), r.words.end());
    EXPECT_EQ(section_words(b.debug), expected) << '"' << r.text << '"';
  }
}

// Interface ids have no count of their own; a reader finds them after the name's terminator and
// ends at the instruction's length. Here that is 1 + model + function + 2 name words + 2 ids = 7.
TEST(spirv_builder, entry_point_interface_follows_the_name) {
  spirv_builder b;
  const uint32_t interface[] = {4, 5};
  spirv_builder_emit_entry_point(b, spv_execution_model::Vertex, 3, "main", interface);
  EXPECT_EQ(section_words(b.entry_points),
            (std::vector<uint32_t>{first_word(spv_op::OpEntryPoint, 7), 0, 3, 0x6E69616D, 0, 4, 5}));
}

TEST(spirv_builder, sections_grow_by_half_with_a_floor) {
  spirv_builder b;
  const std::vector<uint32_t> one(1, 0), many(200, 0);
  spirv_buffer_append(b, b.debug, one);
  EXPECT_EQ(b.debug.room, 64u);
  spirv_buffer_append(b, b.debug, std::vector<uint32_t>(99, 0));
  EXPECT_EQ(b.debug.room, 100u);  // exactly what was needed, above 64 × 3 / 2
  // The section is full at 100 words, so a single word more takes the room to 100 × 3 / 2 = 150.
  spirv_buffer_append(b, b.debug, one);
  EXPECT_EQ(b.debug.room, 150u);
  // 101 + 200 = 301 words are needed, more than 150 × 3 / 2 = 225, so the room becomes the exact
  // need.
  spirv_buffer_append(b, b.debug, many);
  EXPECT_EQ(b.debug.room, 301u);
  EXPECT_EQ(b.debug.num_words, 301u);
  EXPECT_FALSE(b.failed);
}

TEST(spirv_builder, failed_growth_drops_the_words_and_yields_no_module) {
  spirv_builder b;
  spirv_builder_type_void(b);
  // The span below claims 2^60 words but points at this one, so growth has to fail before a copy
  // starts.
  const uint32_t word = 0;
  // More words than any address space holds; they are never read.
  spirv_buffer_append(b, b.types_consts_globals, std::span<const uint32_t>(&word, size_t(1) << 60));
  EXPECT_TRUE(b.failed);
  // The two words of OpTypeVoid and the room of the first growth stay as they were; only the
  // failed flag changes, and it makes finishing return null.
  EXPECT_EQ(b.types_consts_globals.num_words, 2u);
  EXPECT_EQ(b.types_consts_globals.room, 64u);
  EXPECT_EQ(spirv_builder_finish(b, 0x00010000, 0), nullptr);
}

// Local variables open the entry function's first block wherever they were emitted.
TEST(spirv_builder, local_variables_are_spliced_at_the_recorded_start) {
  // The code is four words, a two-word label and two one-word kills, so the offsets cover its very
  // start, the place just after the label, and its end.
  for (const size_t start : {size_t(0), size_t(2), size_t(4)}) {
    spirv_builder b;
    spirv_builder_label(b, 100);
    spirv_builder_emit_kill(b);
    spirv_builder_emit_kill(b);
    b.local_vars_start = start;
    spirv_builder_emit_var(b, 200, spv_storage_class::Function);
    std::vector<uint32_t> code = section_words(b.instructions);
    // The variable was the last thing to take an id, so last_id is its result.
    const uint32_t var[] = {first_word(spv_op::OpVariable, 4), 200, b.last_id, uint32_t(spv_storage_class::Function)};
    code.insert(code.begin() + ptrdiff_t(start), std::begin(var), std::end(var));
    const std::vector<uint32_t> words = finished_words(b);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 5, words.end()), code) << "start " << start;
  }
}

TEST(spirv_builder, patch_word_names_the_literal_in_the_module) {
  spirv_builder b;
  spirv_builder_emit_cap(b, spv_capability::Tessellation);
  spirv_builder_emit_mem_model(b, spv_addressing_model::Logical, spv_memory_model::GLSL450);
  spirv_builder_emit_exec_mode(b, 1, spv_execution_mode::Triangles);
  // The index counts words within the execution modes: Triangles takes 3, and the literal is the
  // fourth word of the next instruction, hence 3 + 3 = 6.
  const uint32_t index = spirv_builder_emit_exec_mode_literal(b, 1, spv_execution_mode::OutputVertices, 3);
  EXPECT_EQ(index, 6u);
  const std::unique_ptr<spirv_shader> shader = spirv_builder_finish(b, 0x00010000, index);
  ASSERT_NE(shader, nullptr);
  // Finishing turns the section index into a module index by adding the words in front: header 5,
  // capability 2, memory model 3, which gives 16.
  EXPECT_EQ(shader->patch_word, 5u + 2 + 3 + index);
  EXPECT_EQ(shader->words[shader->patch_word], 3u);
  // Zero means that there is nothing to patch and must stay zero, without the offset of the
  // section. It can't be a real index, as word 0 of the section is an opcode.
  EXPECT_EQ(spirv_builder_finish(b, 0x00010000, 0)->patch_word, 0u);
}

TEST(spirv_builder, shared_types_and_constants_are_written_once) {
  spirv_builder b;
  const uint32_t uint32 = spirv_builder_type_uint(b, 32);
  EXPECT_EQ(spirv_builder_type_uint(b, 32), uint32);
  const uint32_t seven = spirv_builder_const_uint(b, 32, 7);
  EXPECT_EQ(spirv_builder_const_uint(b, 32, 7), seven);
  EXPECT_NE(spirv_builder_type_int(b, 32), uint32);
  EXPECT_NE(spirv_builder_const_int(b, 32, 7), seven);  // same word, another type
  EXPECT_NE(spirv_builder_const_uint(b, 32, 8), seven);
  const uint32_t v4 = spirv_builder_type_vector(b, uint32, 4);
  EXPECT_NE(spirv_builder_type_vector(b, uint32, 3), v4);
  EXPECT_EQ(spirv_builder_type_vector(b, uint32, 4), v4);
  const uint32_t members[] = {uint32, v4};
  // Structures and arrays get a new id at each request. Decorations such as offsets and strides
  // belong to the id, so sharing one would also share its layout.
  EXPECT_NE(spirv_builder_type_struct(b, members), spirv_builder_type_struct(b, members));
  const uint32_t length = spirv_builder_const_uint(b, 32, 4);
  EXPECT_NE(spirv_builder_type_array(b, uint32, length), spirv_builder_type_array(b, uint32, length));
  const uint32_t parts[] = {seven, seven, seven, seven};
  EXPECT_EQ(spirv_builder_const_composite(b, v4, parts), spirv_builder_const_composite(b, v4, parts));
  // uint, int, 7u, 7, 8u, uvec4, uvec3, two structures, 4u, two arrays, one composite.
  EXPECT_EQ(section_instructions(b.types_consts_globals).size(), 13u);
  // Requests answered from the tables take no id, so the counter matches the number of
  // instructions.
  EXPECT_EQ(b.last_id, 13u);
  // The tables hold only what is shared: uint, int, uvec4 and uvec3 here, and the four scalar
  // constants with the composite below. Structures and arrays are not entered.
  EXPECT_EQ(b.type_table.size(), 4u);
  EXPECT_EQ(b.const_table.size(), 5u);
}

}  // namespace
}  // namespace brelind
