// Offsets, array strides and block sizes of random blocks, compared with those that glslang reflects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "compiler/glsl/link/uniforms/uniform_blocks.h"
#include "compiler/glsl/link/uniforms/uniform_storage.h"
#include "interface_fixture.h"

namespace brelind {
namespace {

// The defaults stand for values that glslang did not print; a stride of 0 makes the test skip that
// comparison.
struct reflected_member {
  int offset = -1;
  int array_stride = 0;
};

// Both maps use the names that glslang prints, such as B for the block and B.m0 for a member.
struct reflection {
  std::map<std::string, reflected_member> members;
  std::map<std::string, unsigned> block_sizes;
};

// Null when glslang cannot be run.
std::optional<reflection> reflect_with_glslang(const std::string& source) {
  char path[] = "/tmp/brelind_block_XXXXXX.comp";
  // 5 is the length of the suffix .comp, which mkstemps must leave in place: glslangValidator
  // takes the shader stage from it.
  const int fd = mkstemps(path, 5);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::ofstream(path) << source;
  // The generated main reads only one member, so the option that also reflects unused block
  // variables is needed to get the offsets of the others.
  const std::string command =
      std::string("glslangValidator -l -q --reflect-all-block-variables ") + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  reflection result;
  std::string section;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text = line;
    // A heading decides how the lines after it are read: block lines give sizes, uniform lines
    // give offsets and strides.
    if (text.ends_with("reflection:\n")) {
      section = text;
      continue;
    }
    const size_t colon = text.find(": offset ");
    if (colon == std::string::npos) continue;
    const std::string name = text.substr(0, colon);
    if (section.starts_with("Uniform block")) {
      const size_t size = text.find(", size ");
      result.block_sizes[name] = unsigned(std::stoul(text.substr(size + 7)));
      continue;
    }
    if (!section.starts_with("Uniform reflection")) continue;
    reflected_member& member = result.members[name];
    // The number starts after the 9 characters of ": offset "; the 7 and the 12 in this loop skip
    // ", size " and "arrayStride " in the same way. stoi stops at the first character that is not
    // a digit.
    member.offset = std::stoi(text.substr(colon + 9));
    const size_t stride = text.find("arrayStride ");
    if (stride != std::string::npos && (stride == 0 || text[stride - 1] == ' ') &&
        text.compare(stride - 8, 8, "TopLevel") != 0)
      member.array_stride = std::stoi(text.substr(stride + 12));
  }
  // The status is nonzero both when the tool cannot be started and when it rejects the shader, so
  // whatever was parsed until then is dropped.
  const int status = pclose(pipe);
  unlink(path);
  if (status != 0) return std::nullopt;
  return result;
}

// Random members: scalars, vectors, matrices with their layouts, arrays and nested structures. No arrays of arrays,
// which glslang names otherwise.
class block_generator {
 public:
  // The seed alone decides the block, so a failing seed can be run again.
  explicit block_generator(unsigned seed) : random_(seed) {}

  bool ends_in_structure = false;

  // Call it once per generator: the structures and the path to the first leaf pile up in fields
  // that are not reset.
  std::string source(bool storage, const char* layout) {
    std::string members;
    const unsigned count = 1 + pick(6);
    for (unsigned i = 0; i < count; i++) {
      const std::string line = member("m" + std::to_string(i), 0);
      // Only structure types start with a capital S; other members start with a lower-case type or
      // with layout(. The last member's answer is the one that remains after the loop.
      ends_in_structure = line.starts_with("S");
      members += "  " + line + "\n";
    }
    return "#version 460\nlayout(local_size_x = 1) in;\n" + structs_ + "layout(" + layout + ", binding = 1) " +
           (storage ? "buffer" : "uniform") + " B {\n" + members + "} b;\n" +
           "layout(std430, binding = 0) buffer O { float o; };\nvoid main() { o = float(b.m0" + first_leaf_ + "); }\n";
  }

 private:
  // Returns 0 to n - 1; n must be at least 1, or n - 1 wraps round.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

  std::string member(const std::string& name, unsigned depth) {
    std::string type, suffix;
    std::string qualifier;
    // Kind 4, a structure, is possible only at depths 0 and 1, which bounds the recursion: a
    // member may hold a structure whose own fields are then vectors, scalars or matrices.
    const unsigned kind = pick(depth < 2 ? 5 : 4);
    if (kind == 4) {
      const std::string struct_name = "S" + std::to_string(next_struct_++);
      std::string fields;
      const unsigned count = 1 + pick(3);
      const bool first = name == "m0" && first_leaf_.empty();
      if (first) first_leaf_ = ".f0";
      for (unsigned i = 0; i < count; i++) fields += " " + member("f" + std::to_string(i), depth + 1);
      if (first && first_leaf_ != ".f0") first_leaf_ = ".f0" + first_leaf_.substr(3);
      // Appended after the fields were generated, so a nested structure is already declared when
      // the outer one names it.
      structs_ += "struct " + struct_name + " {" + fields + " };\n";
      type = struct_name;
    } else if (kind == 3) {
      static const char* matrices[] = {"mat2",   "mat3",   "mat4",  "mat2x3", "mat3x2",
                                       "mat2x4", "mat4x3", "dmat2", "dmat3x2"};
      type = matrices[pick(std::size(matrices))];
      if (pick(2)) qualifier = pick(2) ? "layout(row_major) " : "layout(column_major) ";
      if (name == "m0" && first_leaf_.empty()) first_leaf_ = "[0][0]";
    } else {
      static const char* vectors[] = {"float", "vec2", "vec3", "vec4", "int", "uvec3", "double", "dvec2", "dvec3"};
      type = vectors[pick(std::size(vectors))];
      if (name == "m0" && first_leaf_.empty() && type.find("vec") != std::string::npos) first_leaf_ = ".x";
    }
    if (pick(3) == 0) {
      suffix = "[" + std::to_string(1 + pick(3)) + "]";
      // main converts b.m0 to a float and so needs a path into it. An array of mat2 gives
      // [0][0][0], an array of vec3 gives [0].x.
      if (name == "m0") first_leaf_ = "[0]" + first_leaf_;
    }
    if (kind == 4) qualifier.clear();
    return qualifier + type + " " + name + suffix + ";";
  }

  std::mt19937 random_;
  std::string structs_;
  std::string first_leaf_;
  unsigned next_struct_ = 0;
};

TEST(block_layout_oracle, random_blocks_agree_with_glslang) {
  // An empty shader tells a missing tool apart from a rejected block, which also yields null
  // further down.
  if (!reflect_with_glslang("#version 460\nlayout(local_size_x = 1) in;\nvoid main() {}\n"))
    GTEST_SKIP() << "glslangValidator is not available";
  unsigned compared = 0;
  for (unsigned seed = 0; seed < 24; seed++) {
    const bool storage = seed % 2;
    // Even seeds make std140 uniform blocks; seeds 1, 5, 9 and so on make std430 storage blocks,
    // and 3, 7, 11 and so on std140 ones.
    const char* layout = storage && seed % 4 == 1 ? "std430" : "std140";
    block_generator generator(seed);
    const std::string source = generator.source(storage, layout);
    const std::optional<reflection> expected = reflect_with_glslang(source);
    if (!expected) continue;  // a combination that GLSL does not allow

    interface_fixture f;
    ASSERT_TRUE(f.add(VORL_SHADER_COMPUTE, source)) << source;
    ASSERT_TRUE(link_nir_uniform_blocks(f.context.constants, f.program)) << f.data().info_log << source;
    ASSERT_TRUE(link_nir_uniforms(f.context.constants, f.program, false)) << f.data().info_log;
    const std::vector<buffer_block>& blocks = storage ? f.data().storage_blocks : f.data().uniform_blocks;
    const auto block =
        std::find_if(blocks.begin(), blocks.end(), [](const buffer_block& b) { return b.name.string == "B"; });
    ASSERT_NE(block, blocks.end()) << source;
    // The size need not cover the padding of a structure at the end, which no member uses.
    const unsigned reflected_size = (expected->block_sizes.at("B") + 15) / 16 * 16;
    if (generator.ends_in_structure)
      EXPECT_LE(block->size, reflected_size) << source;
    else
      EXPECT_EQ(block->size, reflected_size) << source;

    for (const auto& [name, member] : expected->members) {
      // Leaves out the output block O, which has no B. prefix.
      if (!name.starts_with("B.")) continue;
      const uniform_storage* uniform = f.uniform(name);
      ASSERT_TRUE(uniform) << name << "\n" << source;
      EXPECT_EQ(uniform->offset, member.offset) << name << "\n" << source;
      if (member.array_stride) EXPECT_EQ(uniform->array_stride, member.array_stride) << name << "\n" << source;
      compared++;
    }
  }
  // Rejected seeds are passed over, so without this bound the test could succeed having compared
  // next to nothing.
  EXPECT_GT(compared, 40u);
}

}  // namespace
}  // namespace brelind
