/*
 * Checks how SPIR-V translation refuses bad modules and what it reports, from the header through
 * the declaration walk to whole translations. Modules are built in memory with
 * spirv_module_builder. Some tests stop at the fixture's create or declare and look at the state
 * and the collected messages; others call spirv_module_to_nir and look at the shader, the dump
 * files or the standard streams. Message texts are matched literally, so rewording one in the
 * translator means changing the test that looks for it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "spirv_fixture.h"
#include "support/main/fresh_process.h"

namespace brelind {
namespace {

// Each row damages one header word of an otherwise good module, so the message found can be traced
// to that word. The bare header is the exception: it is refused for its length, with no message at
// all.
TEST(spirv_header, refused_headers_say_why) {
  struct row {
    const char* what;
    std::vector<uint32_t> words;
    const char* message;  // empty: refused without a word
  };
  const std::vector<uint32_t> good = spirv_module_builder().finish();
  // Copies the good module and overwrites one word, leaving `good` intact for the other rows.
  const auto with = [&](size_t word, uint32_t value) {
    std::vector<uint32_t> words = good;
    words.push_back(1 << 16);  // an OpNop, so that the module is long enough
    words[word] = value;
    return words;
  };
  const row rows[] = {
      {"five words", good, ""},
      {"magic", with(0, 0x12345678), "words[0] was 0x12345678, want 0x7230203"},
      {"version", with(1, 0xffff), "version was 0xffff, want >= 0x10000"},
      {"reserved word", with(4, 3), "words[4] was 3, want 0"},
      {"id bound", with(3, spirv_max_id_bound + 1), "the id bound 4194304 is above the limit of 4194303"},
  };
  for (const row& r : rows) {
    spirv_test_state t;
    EXPECT_FALSE(t.create(r.words)) << r.what;
    // An empty expected text demands silence; searching for it with said() would match any message
    // and prove nothing.
    if (*r.message)
      EXPECT_TRUE(t.said(r.message)) << r.what << ": " << t.all_messages();
    else
      EXPECT_EQ(t.all_messages(), "") << r.what;
  }
  // The accepted side of two limits: version 1.0 is the lowest version allowed, and a bound of
  // exactly spirv_max_id_bound passes where one more was refused above.
  spirv_test_state t;
  EXPECT_TRUE(t.create(with(1, spirv_version_1_0)));
  EXPECT_TRUE(t.create(with(3, spirv_max_id_bound)));
}

// The header's generator word holds the tool in its upper 16 bits and the tool's version in the
// lower 16. The rows pin where each workaround ends: version 2 gets both, version 3 has lost the
// barrier one, and version 11 has neither.
TEST(spirv_header, generator_workarounds) {
  constexpr uint32_t glslang = spirv_generator_glslang << 16;
  struct row {
    uint32_t generator;
    bool cs_barrier, mesh_return;
  } const rows[] = {{glslang | 2, true, true}, {glslang | 3, false, true}, {glslang | 11, false, false}};
  for (const row& r : rows) {
    spirv_module_builder m;
    // A module of nothing but a header is refused, so one harmless instruction is added.
    m.op(spv_op::OpNop, {});
    spirv_test_state t;
    ASSERT_TRUE(t.create(m.finish(spirv_version_1_0, r.generator)));
    EXPECT_EQ(t.state->fix_glslang_cs_barrier, r.cs_barrier) << std::hex << r.generator;
    EXPECT_EQ(t.state->ignore_return_after_mesh_tasks, r.mesh_return) << std::hex << r.generator;
  }
}

// An instruction's first word holds its word count in the upper half. A count of 0 would leave the
// walker on the same word for good, and a count of 9 with one word left would take it past the
// end; one check has to catch both.
TEST(spirv_walker, word_counts_are_checked) {
  struct row {
    const char* what;
    uint32_t last_word;
  } const rows[] = {{"count 0", 0}, {"past the end", 9u << 16 | uint32_t(spv_op::OpCapability)}};
  for (const row& r : rows) {
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
    m.raw(r.last_word);
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << r.what;
    EXPECT_TRUE(t.said("count >= 1 && w + count <= end")) << r.what << ": " << t.all_messages();
  }
}

// The count includes the opcode word, so two operands make the 3 words that OpMemoryModel takes.
// No operands give 1 and three give 4, which covers a length on either side.
TEST(spirv_walker, an_instruction_of_a_length_that_its_opcode_does_not_take_fails_before_it_is_read) {
  struct row {
    std::vector<uint32_t> operands;
    const char* said;
  } const rows[] = {
      {{}, "SpvOpMemoryModel takes exactly 3 words, not 1"},
      {{word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450), 0}, "takes exactly 3 words, not 4"},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    m.op(spv_op::OpMemoryModel, r.operands);
    // Words follow the wrong instruction, so a handler that read on would find data there; the
    // refusal has to come from the length and not from the end of the module.
    m.op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish()));
    EXPECT_TRUE(t.said(r.said)) << t.all_messages();
  }
}

TEST(spirv_walker, an_operand_past_the_instruction_fails_instead_of_reading_on) {
  // A LocalSize without its last two sizes: the grammar gives each mode its own operands, so the walker accepts the
  // count, and the handler finds the sizes missing.
  spirv_module_builder m;
  m.shader_preamble();
  // One size where LocalSize takes three: the instruction is four words long and ends after the x
  // size.
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1});
  spirv_test_state t;
  EXPECT_FALSE(t.declare(m.finish()));
  EXPECT_TRUE(t.said("SpvExecutionModeLocalSize needs")) << t.all_messages();
}

// Each row appends its own fault to a valid preamble. The lambdas capture nothing, which lets them
// convert to the plain function pointer in the row.
TEST(spirv_values, lookups_check_bounds_kinds_and_writers) {
  struct row {
    const char* what;
    void (*build)(spirv_module_builder& m);
    const char* message;
  } const rows[] = {
      {"bound", [](spirv_module_builder& m) { m.op_string(spv_op::OpName, {1000}, "x"); },
       "SPIR-V id 1000 is out-of-bounds"},
      {"two writers",
       [](spirv_module_builder& m) {
         // One id is the result of two type instructions, and the second has to be refused.
         const uint32_t t = m.id();
         m.op(spv_op::OpTypeVoid, {t});
         m.op(spv_op::OpTypeBool, {t});
       },
       "has already been written by another instruction"},
      {"kind",
       [](spirv_module_builder& m) {
         // The vector names c, a constant, where its component type belongs. Both c and its type t
         // are declared properly first, so the kind of c is the sole fault.
         const uint32_t v = m.id(), c = m.id(), t = m.id();
         m.op(spv_op::OpTypeInt, {t, 32, 0});
         m.op(spv_op::OpConstant, {t, c, 1});
         m.op(spv_op::OpTypeVector, {v, c, 4});
       },
       "is the wrong kind of value: expected 'type' but got 'constant'"},
      {"string without NUL", [](spirv_module_builder& m) { m.op(spv_op::OpName, {1, 0x61616161}); },
       "String is not null-terminated"},
  };
  // In the last row the string's one word is four 'a' bytes with no zero byte, so the search for
  // its end reaches the end of the instruction.
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    r.build(m);
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << r.what;
    EXPECT_TRUE(t.said(r.message)) << r.what << ": " << t.all_messages();
    // Whatever the cause, a failure is also reported with this heading and with the offset at
    // which parsing stopped.
    EXPECT_TRUE(t.said("SPIR-V parsing FAILED:\n")) << r.what;
    EXPECT_TRUE(t.said("bytes into the SPIR-V binary")) << r.what;
  }
}

// The module has a fragment entry point called main. The first call asks for the right name in the
// wrong stage and the second for the wrong name in the right stage, so both parts of the lookup
// are covered.
TEST(spirv_translate, failures_return_null_and_name_the_entry_point) {
  spirv_module_builder m;
  m.shader_preamble(spv_execution_model::Fragment);
  const std::vector<uint32_t> words = m.finish();
  std::vector<std::string> messages;
  spirv_translation_options options{.message_callback = spirv_test_state::collect};
  spirv_test_state t;
  // The collect callback casts this pointer back to spirv_test_state, so it has to point to one.
  options.message_data = &t;
  EXPECT_EQ(spirv_module_to_nir(words, {}, VORL_SHADER_VERTEX, "main", options, nullptr), nullptr);
  EXPECT_TRUE(t.said("Entry point not found for vertex shader \"main\"")) << t.all_messages();
  EXPECT_EQ(spirv_module_to_nir(words, {}, VORL_SHADER_FRAGMENT, "other", options, nullptr), nullptr);
  EXPECT_TRUE(t.said("Entry point not found for fragment shader \"other\"")) << t.all_messages();
}

// A message of any level carries its prefix, the formatted text, the module position and, after an OpLine, the source
// position, and reaches the caller with its level and offset.
TEST(spirv_messages, carry_their_level_and_positions) {
  spirv_module_builder m;
  m.shader_preamble();
  struct received {
    spirv_message_level level;
    size_t offset;
    std::string text;
  };
  // The callback is a plain function pointer and its lambda cannot capture, so the list is static.
  // It is cleared below because it would otherwise keep the messages of an earlier run in the same
  // process.
  static std::vector<received> messages;
  messages.clear();
  spirv_test_state t;
  t.options.message_callback = [](void*, spirv_message_level level, size_t offset, const char* text) {
    messages.push_back({level, offset, text});
  };
  ASSERT_TRUE(t.create(m.finish()));
  // The position is set by hand, since no walk is run here; the messages must report this 40.
  t.state->spirv_offset = 40;
  // Logged before the file is set, so this message must end at the binary offset, without a source
  // position.
  vtn_log_message(*t.state, spirv_message_level::info, "SPIR-V INFO:\n", "%d of %s", 2, "them");
  t.state->file = "shader.comp";
  t.state->line = 3;
  t.state->col = 7;
  vtn_log_message(*t.state, spirv_message_level::error, "SPIR-V ERROR:\n", "%s", "bad");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, spirv_message_level::info);
  EXPECT_EQ(messages[0].offset, 40u);
  EXPECT_EQ(messages[0].text, "SPIR-V INFO:\n    2 of them\n    40 bytes into the SPIR-V binary");
  EXPECT_EQ(messages[1].level, spirv_message_level::error);
  EXPECT_EQ(
      messages[1].text,
      "SPIR-V ERROR:\n    bad\n    40 bytes into the SPIR-V binary\n    in SPIR-V source file shader.comp, line 3, "
      "col 7");
}

// The module has no OpEntryPoint and would be refused as a shader; create_library lifts that
// demand.
TEST(spirv_translate, libraries_need_no_entry_point) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
  m.op(spv_op::OpCapability, {uint32_t(spv_capability::Linkage)});
  m.op(spv_op::OpMemoryModel, {uint32_t(spv_addressing_model::Logical), uint32_t(spv_memory_model::GLSL450)});
  spirv_test_state t;
  t.options.create_library = true;
  EXPECT_TRUE(t.declare(m.finish(), VORL_SHADER_FRAGMENT)) << t.all_messages();
  // Linkage is declared above and must be taken as supported in a library, without a warning.
  EXPECT_FALSE(t.said("Unsupported SPIR-V capability")) << t.all_messages();
}

// A function without blocks is a declaration when it is imported: its NIR function keeps its parameters and has no
// body. Without the Import linkage it is refused.
TEST(spirv_translate, imported_functions_are_declarations) {
  // Both rounds build the same module and differ in the linkage type alone, so that word decides
  // between a declaration and a refusal.
  for (const spv_linkage_type linkage : {spv_linkage_type::Import, spv_linkage_type::Export}) {
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
    m.op(spv_op::OpCapability, {uint32_t(spv_capability::Linkage)});
    m.op(spv_op::OpMemoryModel, {uint32_t(spv_addressing_model::Logical), uint32_t(spv_memory_model::GLSL450)});
    const uint32_t function = m.id(), void_type = m.id(), f32 = m.id(), function_type = m.id(), parameter = m.id();
    // The decoration names the function's id before OpFunction defines it, as SPIR-V's section
    // order requires.
    m.op_string(spv_op::OpDecorate, {function, uint32_t(spv_decoration::LinkageAttributes)}, "external");
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeFunction, {function_type, void_type, f32});
    m.op(spv_op::OpFunction, {void_type, function, 0, function_type});
    m.op(spv_op::OpFunctionParameter, {f32, parameter});
    m.op(spv_op::OpFunctionEnd, {});
    std::vector<uint32_t> words = m.finish();
    // Append the linkage type to the decoration: its word count grows by one and the words after it move on.
    for (size_t at = spirv_header_words; at < words.size(); at += words[at] >> 16) {
      if (spv_op(words[at] & 0xffff) != spv_op::OpDecorate) continue;
      const uint32_t count = words[at] >> 16;
      // "external" and its NUL fill three words, so the decoration has 1 + 2 + 3 = 6 and the
      // linkage type goes in at `at + 6`, becoming the seventh. The count is read before the
      // insertion and raised after it; adding 1 << 16 leaves the opcode in the lower half alone.
      words.insert(words.begin() + at + count, uint32_t(linkage));
      words[at] += 1u << 16;
      break;
    }

    SCOPED_TRACE(uint32_t(linkage));
    // Holds the type cache while the shader is inspected. It is declared before the shader and so
    // is released after it.
    glsl_type_cache_reference types;
    std::string messages;
    spirv_translation_options options;
    options.create_library = true;
    options.message_data = &messages;
    options.message_callback = [](void* data, spirv_message_level, size_t, const char* text) {
      *static_cast<std::string*>(data) += std::string(text) + "\n";
    };
    // A library is translated as a whole, so the entry point name is left empty.
    const tree_ptr<nir_shader> shader(spirv_module_to_nir(words, {}, VORL_SHADER_FRAGMENT, "", options, nullptr));
    if (linkage == spv_linkage_type::Export) {
      EXPECT_FALSE(shader);
      EXPECT_NE(messages.find("must have a Linkage Attributes Decoration with the Import Linkage Type"),
                std::string::npos)
          << messages;
      // The refused module has no shader for the checks below to look at.
      continue;
    }
    ASSERT_TRUE(shader) << messages;
    ASSERT_EQ(shader->functions.size(), 1u);
    const nir_function& declared = *shader->functions.begin();
    EXPECT_EQ(declared.impl, nullptr);
    ASSERT_EQ(declared.params.size(), 1u);
    EXPECT_EQ(declared.params[0].bit_size, 32);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Translates the same failing module twice, first with usable dump folders and then with an
// overlong one, and expects files from the first run alone. The variables change between the two
// calls, so the translator has to read them at each translation and not keep the first values.
TEST(spirv_translate, dumps_are_numbered_and_a_long_folder_writes_nothing) {
  // mkdtemp writes the unique name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char folder[] = "/tmp/spirv-dump-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  spirv_module_builder m;
  m.shader_preamble();
  const std::vector<uint32_t> words = m.finish();
  spirv_test_state t;
  t.options.message_callback = spirv_test_state::collect;
  t.options.message_data = &t;

  setenv("VORL_SPIRV_DUMP_PATH", folder, 1);
  setenv("VORL_SPIRV_FAIL_DUMP_PATH", folder, 1);
  // No function section: each translation dumps the module, fails, and dumps it again.
  EXPECT_EQ(spirv_module_to_nir(words, {}, VORL_SHADER_COMPUTE, "main", t.options, nullptr), nullptr);
  // Without this the second translation would write another failure dump into the good folder and
  // upset the count of files.
  unsetenv("VORL_SPIRV_FAIL_DUMP_PATH");
  const std::string long_folder = std::string(folder) + "/" + std::string(1100, 'x');
  setenv("VORL_SPIRV_DUMP_PATH", long_folder.c_str(), 1);
  EXPECT_EQ(spirv_module_to_nir(words, {}, VORL_SHADER_COMPUTE, "main", t.options, nullptr), nullptr);
  unsetenv("VORL_SPIRV_DUMP_PATH");

  std::vector<std::string> files;
  // The prefix is 24 characters long, including its last space, so the rest of the message is the
  // file's path.
  for (const std::string& message : t.messages)
    if (message.starts_with("SPIR-V shader dumped to ")) files.push_back(message.substr(24));
  // One file from before the first translation and one from its failure, in that order; the second
  // translation must add none.
  ASSERT_EQ(files.size(), 2u) << t.all_messages();
  EXPECT_NE(files[0].find("/spirv-"), std::string::npos);
  EXPECT_NE(files[1].find("/fail-"), std::string::npos);
  for (const std::string& file : files) {
    std::FILE* dumped = std::fopen(file.c_str(), "rb");
    ASSERT_TRUE(dumped) << file;
    // The buffer has room for one word more than the module, so a dump that is too long gives a
    // larger count instead of passing unnoticed. The spare word is dropped before the comparison.
    std::vector<uint32_t> read(words.size() + 1);
    EXPECT_EQ(std::fread(read.data(), 4, read.size(), dumped), words.size());
    read.pop_back();
    EXPECT_EQ(read, words);
    std::fclose(dumped);
    std::remove(file.c_str());
  }
  // rmdir removes empty directories alone, which is why each dump is deleted above.
  rmdir(folder);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Prints the value table and the assembly into one memory stream and searches the text for a few
// lines. Ids are looked up by the numbers the builder gave out, so a change to the preamble does
// not break the test.
TEST(spirv_debug, the_value_table_and_the_assembly_print) {
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t u32 = m.id(), constant = m.id();
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpConstantNull, {u32, constant});
  const std::vector<uint32_t> words = m.finish();
  spirv_test_state t;
  ASSERT_TRUE(t.declare(words)) << t.all_messages();

  char* text = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  vtn_dump_values(*t.state, file);
  spirv_print_assembly(file, words);
  // The stream's buffer and size are sure to be current only after a flush or close, so the text
  // is copied after this. The buffer then belongs to the caller and is released with free.
  std::fclose(file);
  const std::string printed(text, size);
  std::free(text);
  EXPECT_NE(printed.find("=== SPIR-V values\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::to_string(u32) + " = type scalar glsl_type=uint"), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::to_string(constant) + " = constant type=" + std::to_string(u32) + " null"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("SPIR-V assembly:"), std::string::npos) << printed;
  EXPECT_NE(printed.find("OpCapability Shader"), std::string::npos) << printed;
}

// VORL_SPIRV_DEBUG's assembly goes to standard error before each translation, and its value table to standard output
// after a translation and to standard error after a failure, whatever the log's sinks. The flags are read once a
// process.
TEST(spirv_debug, the_flags_print_on_the_standard_streams) {
  spirv_module_builder m;
  m.shader_preamble();
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  // The function gives the module a body to translate; a module of declarations alone would fail
  // in both rounds.
  m.begin_empty_main();
  m.op(spv_op::OpFunctionEnd, {});
  const std::vector<uint32_t> words = m.finish();
  // Other tests in this process may already have caused the flags to be read, so the variables
  // need a process of their own. The log is sent nowhere, which shows that the output does not
  // pass through it.
  expect_in_fresh_process(
      {{"VORL_SPIRV_DEBUG", "asm,values"}, {"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [&] {
        bool as_expected = true;
        for (const bool translates : {true, false}) {
          testing::internal::CaptureStdout();
          testing::internal::CaptureStderr();
          // The module's entry point is a compute shader's: as a fragment shader it has none.
          const spirv_translated t(words, translates ? VORL_SHADER_COMPUTE : VORL_SHADER_FRAGMENT);
          const std::string out = testing::internal::GetCapturedStdout();
          const std::string error = testing::internal::GetCapturedStderr();
          // The value table is expected on standard output after a success and on standard error
          // after a failure.
          const std::string values = translates ? out : error;
          // The assembly must open standard error in both rounds. The last condition checks the
          // stream that should lack the table: standard error after a success, and standard
          // output, which must be empty, after a failure.
          const bool fine = bool(t.shader) == translates && error.starts_with("SPIR-V assembly:\n") &&
                            error.find("OpEntryPoint GLCompute") != std::string::npos &&
                            values.find("=== SPIR-V values\n") != std::string::npos &&
                            (translates ? error.find("=== SPIR-V values") == std::string::npos : out.empty());
          // Capturing has ended by now, so this report reaches the real standard error.
          if (!fine)
            std::fprintf(stderr, "translates %d\nout:\n%s\nerror:\n%s\n", translates, out.c_str(), error.c_str());
          // The result is accumulated, so the failing translation is still tried when the first
          // round goes wrong.
          as_expected = as_expected && fine;
        }
        return as_expected;
      });
}

}  // namespace
}  // namespace brelind
