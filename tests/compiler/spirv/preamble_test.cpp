/*
 * Feeds small hand-built SPIR-V modules to the part of the translator that reads declarations, and
 * checks what it accepts, what it refuses and what it records. A typical case writes instructions
 * into a builder, sets options on a fresh state and calls declare(), which returns false for a
 * refused module. said() then looks for the expected message, and after a success the types,
 * values and decorations can be looked up by id. Instruction order inside a module matters, since
 * SPIR-V fixes the order of its sections and some cases break that order on purpose.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/decorations.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// Each case has its own builder and state, so a message logged by one cannot satisfy the check of
// another.
TEST(spirv_preamble, capabilities) {
  {
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {word(spv_capability::Kernel)});
    // Kernel before it passes; Pipes is a capability the translator can name but does not
    // implement, and the message gives both name and number.
    m.op(spv_op::OpCapability, {word(spv_capability::Pipes)});
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish()));
    EXPECT_TRUE(t.said("Unimplemented SPIR-V capability: SpvCapabilityPipes (17)")) << t.all_messages();
  }
  {
    spirv_module_builder m;
    // A number that matches no capability is still reported, with "unknown" where the name would
    // be.
    m.op(spv_op::OpCapability, {123456});
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish()));
    EXPECT_TRUE(t.said("Unimplemented SPIR-V capability: unknown (123456)")) << t.all_messages();
  }
  {
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {word(spv_capability::RegisterLimitsINTEL)});
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish()));
    EXPECT_TRUE(t.said("Unimplemented SPIR-V capability: SpvCapabilityRegisterLimitsINTEL (6460)")) << t.all_messages();
  }
  {
    // Supported by the translator but not by the caller: a warning, and the capability is enabled.
    spirv_module_builder m;
    m.shader_preamble();
    m.op(spv_op::OpCapability, {word(spv_capability::Float64)});
    // The options keep only the address of this set, so it has to outlive the call to declare().
    spirv_capability_flags supported;
    supported.set(spv_capability::Shader);
    spirv_test_state t;
    t.options.supported_capabilities = &supported;
    EXPECT_TRUE(t.declare(m.finish())) << t.all_messages();
    EXPECT_TRUE(t.said("Unsupported SPIR-V capability: SpvCapabilityFloat64 (10)")) << t.all_messages();
    // Shader is in the caller's set and must not draw the warning that Float64 does.
    EXPECT_FALSE(t.said("SpvCapabilityShader"));
    EXPECT_TRUE(t.state->enabled_caps.get(spv_capability::Float64));
  }
}

// The source's language and version are logged; OptNoneEXT is taken with a note.
TEST(spirv_preamble, source_and_partly_supported_capabilities_are_noted) {
  spirv_module_builder m;
  m.shader_preamble();
  m.op(spv_op::OpCapability, {word(spv_capability::OptNoneEXT)});
  // The operands are the source language and its version, with no file id, so the expected message
  // ends right after "source file ".
  m.op(spv_op::OpSource, {2, 450});
  spirv_test_state t;
  EXPECT_TRUE(t.declare(m.finish())) << t.all_messages();
  EXPECT_TRUE(t.said("Parsing SPIR-V from GLSL 450 source file ")) << t.all_messages();
  EXPECT_TRUE(t.said("Not fully supported capability: SpvCapabilityOptNoneEXT")) << t.all_messages();
}

// An unknown set makes the whole module fail, while the accepted NonSemantic sets can be ignored
// because, by definition, their instructions do not change what a module means.
TEST(spirv_preamble, extended_instruction_sets) {
  struct row {
    const char* name;
    bool accepted;
  } const rows[] = {
      {"NonSemantic.Shader.DebugInfo.100", true},
      {"NonSemantic.DebugBreak", true},
      {"SPV_AMD_shader_ballot", false},
      {"Something.Else", false},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    // result is the last id taken here, so the OpTypeBool below gets result + 1, which the final
    // check looks up. Taking another id in between would point that check at the wrong value.
    const uint32_t set = m.id(), result_type = m.id(), result = m.id();
    m.op_string(spv_op::OpExtInstImport, {set}, r.name);
    m.op(spv_op::OpTypeVoid, {result_type});
    // An instruction of the set in the types section is skipped when the set is ignored.
    m.op(spv_op::OpExtInst, {result_type, result, set, 1});
    // A type placed after the skipped instruction shows that reading carried on past it.
    m.op(spv_op::OpTypeBool, {m.id()});
    spirv_test_state t;
    EXPECT_EQ(t.declare(m.finish()), r.accepted) << r.name << ": " << t.all_messages();
    if (!r.accepted) EXPECT_TRUE(t.said(std::string("Unsupported extension: ") + r.name)) << t.all_messages();
    if (r.accepted) EXPECT_EQ(t.value(result + 1).value_type, vtn_value_type_type) << r.name;
  }
}

TEST(spirv_preamble, memory_models) {
  struct row {
    spv_execution_model model;
    gl_shader_stage stage;
    spv_addressing_model addressing;
    spv_memory_model memory;
    const char* message;  // null: accepted
  } const rows[] = {
      {spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, spv_addressing_model::Physical64, spv_memory_model::GLSL450,
       "AddressingModelPhysical64 only supported for kernels"},
      {spv_execution_model::Kernel, VORL_SHADER_KERNEL, spv_addressing_model::Logical, spv_memory_model::OpenCL,
       "AddressingModelLogical only supported for shaders"},
      {spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, spv_addressing_model(7), spv_memory_model::GLSL450,
       "Unknown addressing model: unknown (7)"},
      {spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, spv_addressing_model::Logical, spv_memory_model(9),
       "Unsupported memory model: unknown"},
      {spv_execution_model::Vertex, VORL_SHADER_VERTEX, spv_addressing_model::Physical32, spv_memory_model::GLSL450,
       "AddressingModelPhysical32 only supported for kernels"},
      {spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, spv_addressing_model::PhysicalStorageBuffer64,
       spv_memory_model::GLSL450, "AddressingModelPhysicalStorageBuffer64 not supported"},
      {spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, spv_addressing_model::Logical, spv_memory_model::Vulkan,
       "Vulkan memory model is unsupported by this driver"},
      {spv_execution_model::Kernel, VORL_SHADER_KERNEL, spv_addressing_model::Physical64, spv_memory_model::OpenCL,
       nullptr},
  };
  // The rows that cast 7 and 9 to the enums reach the messages for unknown values; the addressing
  // model's message includes the number and the memory model's does not.
  for (const row& r : rows) {
    // The opening instructions are written out by hand because each row needs its own memory model
    // and execution model.
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {word(spv_capability::Kernel)});
    m.op(spv_op::OpMemoryModel, {word(r.addressing), word(r.memory)});
    m.op_string(spv_op::OpEntryPoint, {word(r.model), m.id()}, "main");
    // A caller without buffer addresses or the Vulkan memory model.
    spirv_capability_flags supported;
    // Kernel and Shader are both listed, so a row is judged by its models and not by a lack of
    // basic support.
    supported.set(spv_capability::Kernel);
    supported.set(spv_capability::Shader);
    spirv_test_state t;
    t.options.supported_capabilities = &supported;
    // The stage asked for has to match the row's execution model, or the entry point would not be
    // found. A null message turns into an expected success.
    EXPECT_EQ(t.declare(m.finish(), r.stage), !r.message) << t.all_messages();
    if (r.message) EXPECT_TRUE(t.said(r.message)) << t.all_messages();
    // Physical64 gives a kernel 64-bit pointers, and the accepted row is the one place where that
    // can be seen.
    if (!r.message) EXPECT_EQ(t.state->shader->info.cs.ptr_size, 64u);
  }
}

TEST(spirv_preamble, entry_points) {
  {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::Fragment);
    // input is taken first and so has the lower id. The entry point below lists output before
    // input, which lets the last check tell sorted ids from ids kept in the given order.
    const uint32_t input = m.id(), output = m.id();
    // The same name for another stage is only named; the interface ids come out sorted.
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Vertex), m.id()}, "main");
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Fragment), m.main + 3}, "other", {output, input});
    spirv_test_state t;
    // create() asks for the name "other", so the fragment entry point "main" from the preamble is
    // passed over. Translation is then called directly, where a failure comes out as an exception.
    ASSERT_TRUE(t.create(m.finish(), VORL_SHADER_FRAGMENT, "other"));
    ASSERT_NO_THROW(vtn_translate_declarations(*t.state, {}, nullptr)) << t.all_messages();
    ASSERT_TRUE(t.state->entry_point);
    EXPECT_EQ(t.state->entry_point, &t.value(m.main + 3));
    EXPECT_STREQ(t.state->entry_point->name, "other");
    // An entry point that is not chosen is still marked as one.
    EXPECT_TRUE(t.value(m.main).is_entry_point);
    EXPECT_EQ(std::vector<uint32_t>(t.state->interface_ids.begin(), t.state->interface_ids.end()),
              (std::vector<uint32_t>{input, output}));
  }
  {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::Fragment);
    // The preamble already declares a fragment entry point called "main", so this one matches the
    // same stage and name. The second match trips the check that none has been chosen yet, and the
    // text of that check is the message.
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Fragment), m.id()}, "main");
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish(), VORL_SHADER_FRAGMENT));
    EXPECT_TRUE(t.said("b->entry_point == NULL")) << t.all_messages();
  }
  {
    spirv_module_builder m;
    m.shader_preamble();
    // An unknown execution model fails the module even though the preamble has already supplied a
    // usable entry point.
    m.op_string(spv_op::OpEntryPoint, {9999, m.id()}, "x");
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish()));
    EXPECT_TRUE(t.said("Unsupported execution model: unknown (9999)")) << t.all_messages();
  }
}

// The records that vtn_walk_decorations gives for a value: (member, decoration, first operand or 0).
std::vector<std::array<int, 3>> walked(spirv_test_state& t, uint32_t id) {
  std::vector<std::array<int, 3>> seen;
  // Member -1 means the decoration is on the value as a whole. A missing operand is recorded as 0,
  // so it looks the same as an operand of 0.
  vtn_walk_decorations(*t.state, &t.value(id), [&](int member, const vtn_decoration& d) {
    seen.push_back({member, int(d.decoration), d.operands.empty() ? 0 : int(d.operands[0])});
  });
  return seen;
}

TEST(spirv_decorations, groups_members_and_names) {
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t group = m.id(), float_type = m.id(), block = m.id(), other = m.id();
  m.op(spv_op::OpDecorate, {group, word(spv_decoration::Coherent)});
  m.op(spv_op::OpDecorationGroup, {group});
  // The group is put on the whole of block, then on its member 1 alone. The member form takes
  // pairs of target id and literal member number.
  m.op(spv_op::OpGroupDecorate, {group, block});
  m.op(spv_op::OpGroupMemberDecorate, {group, block, 1});
  // 16 is not where a first member would land by default, so the offset check below cannot pass
  // unless the decoration was read.
  m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::Offset), 16});
  m.op_string(spv_op::OpMemberName, {block, 2}, "third");
  m.op(spv_op::OpDecorate, {block, word(spv_decoration::Block)});
  m.op(spv_op::OpTypeFloat, {float_type, 32});
  m.op(spv_op::OpTypeStruct, {block, float_type, float_type, float_type});
  m.op(spv_op::OpTypeStruct, {other, float_type});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish())) << t.all_messages();

  const int coherent = int(spv_decoration::Coherent);
  // The walk gives the latest decoration first: Block, the offset, then the two uses of the group.
  // A group shows up as its contents, so Coherent appears twice, and the member name is left out.
  EXPECT_EQ(walked(t, block), (std::vector<std::array<int, 3>>{{-1, int(spv_decoration::Block), 0},
                                                               {0, int(spv_decoration::Offset), 16},
                                                               {1, coherent, 0},
                                                               {-1, coherent, 0}}));
  // Member names sit in the same list as decorations, told apart by scopes at or below
  // VTN_DEC_MEMBER_NAME_BASE. The loop skips the real decorations and stops at the name of member
  // 2, whose scope is -5.
  const vtn_decoration* name = t.value(block).decoration;
  while (name && name->scope > VTN_DEC_MEMBER_NAME_BASE) name = name->next;
  ASSERT_TRUE(name);
  EXPECT_EQ(name->scope, -5);
  EXPECT_EQ(t.type(block).type->fields()[2].name, std::string_view("third"));
  // Member 0 has no OpMemberName and gets a name made from its index.
  EXPECT_EQ(t.type(block).type->fields()[0].name, std::string_view("field0"));
  EXPECT_EQ(t.type(block).type->fields()[0].offset, 16);
  // Neither struct has an OpName: the one decorated with Block is called "block", the other
  // "struct".
  EXPECT_EQ(t.type(block).type->name, std::string_view("block"));
  EXPECT_EQ(t.type(other).type->name, std::string_view("struct"));
  // Coherent on every member but the first is not carried to the struct.
  EXPECT_EQ(t.type(block).access, ACCESS_NONE);
  // The access flag lands on member 1's own type record. float_type, which all three members are
  // declared with, has to stay unchanged, or the flag would spread to other users of the type.
  EXPECT_EQ(t.type(block).members[1]->access, ACCESS_COHERENT);
  EXPECT_EQ(t.type(float_type).access, ACCESS_NONE);
}

// Each module is refused as a whole. Decorations come before types in SPIR-V, so most rows
// decorate a struct whose id is not defined yet, and `build` adds what follows the float type.
TEST(spirv_decorations, misplaced_decorations) {
  struct row {
    const char* what;
    void (*build)(spirv_module_builder& m, uint32_t float_type);
    const char* message;
  } const rows[] = {
      {"after the first type",
       [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpDecorate, {f, word(spv_decoration::Flat)}); },
       "Invalid opcode types and variables section"},
      {"member out of range",
       [](spirv_module_builder& m, uint32_t f) {
         // This is the first id taken after float_type, so it is the `next` that the decoration
         // was already written for.
         const uint32_t s = m.id();
         m.op(spv_op::OpTypeStruct, {s, f, f, f});
       },
       "OpMemberDecorate specifies member 5 but the OpTypeStruct has only 3 members"},
      {"a group in a group", [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeStruct, {m.id(), f}); },
       "A decoration group cannot be decorated with a group"},
      // A member number that reads as negative.
      {"member too large", [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeStruct, {m.id(), f}); },
       "Member argument of OpMemberDecorate too large"},
      {"group member too large", [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeStruct, {m.id(), f}); },
       "Member argument of OpGroupMemberDecorate too large"},
      // One whose name could not be told from a decoration.
      {"member name too large", [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeStruct, {m.id(), f}); },
       "Member argument of OpMemberName too large"},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    const uint32_t float_type = m.id();
    // The id that `build` will give its struct, worked out ahead because the decorations are
    // written first. No other id may be taken before `build` runs.
    const uint32_t next = float_type + 1;
    // `what` is more than a label: these comparisons choose the decorations to write, so a renamed
    // row would silently lose its own.
    if (std::string_view(r.what) == "member out of range")
      m.op(spv_op::OpMemberDecorate, {next, 5, word(spv_decoration::Offset), 0});
    // As a signed int 0x80000000 is negative, and negative scopes already stand for the whole
    // value (-1) or a member name, so such a member number would be ambiguous.
    if (std::string_view(r.what) == "member too large")
      m.op(spv_op::OpMemberDecorate, {next, 0x80000000, word(spv_decoration::Offset), 0});
    // 0x7fffffff is the largest positive 32-bit int, so this is refused by a limit on names and
    // not for reading as negative.
    if (std::string_view(r.what) == "member name too large") m.op_string(spv_op::OpMemberName, {next, 0x7fffffff}, "x");
    if (std::string_view(r.what) == "group member too large") {
      m.op(spv_op::OpDecorationGroup, {next + 1});
      m.op(spv_op::OpGroupMemberDecorate, {next + 1, next, 0x80000000});
    }
    if (std::string_view(r.what) == "a group in a group") {
      // The two groups decorate each other, which makes a cycle, and outer is also put on the
      // struct, so the struct's own decorations lead into it.
      const uint32_t outer = next + 1, inner = next + 2;
      m.op(spv_op::OpDecorationGroup, {outer});
      m.op(spv_op::OpDecorationGroup, {inner});
      m.op(spv_op::OpGroupDecorate, {outer, inner});
      m.op(spv_op::OpGroupDecorate, {inner, outer});
      m.op(spv_op::OpGroupDecorate, {outer, next});
    }
    m.op(spv_op::OpTypeFloat, {float_type, 32});
    r.build(m, float_type);
    // Takes the ids next + 1 and next + 2, which the group rows used above without asking the
    // builder for them.
    m.id();
    m.id();
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << r.what;
    // A refusal alone is not enough: the message shows that the module failed for the reason the
    // row describes.
    EXPECT_TRUE(t.said(r.message)) << r.what << ": " << t.all_messages();
  }
}

}  // namespace
}  // namespace brelind
