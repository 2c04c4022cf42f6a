// Uniform and storage blocks of nested structs and arrays of structs, in every packing and matrix order, single and
// arrayed: each must link, describe its members' offsets and strides, and give a shader the values that the
// application put at those offsets.

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

constexpr const char* block_structs = R"(
struct S1 { float a; vec2 b; };
struct S { mat2x3 m; S1 inner[2]; };
struct S2 { int i; S s; };
)";

// The shader copies whole structs out of the block, and reads a member at each level of nesting; from an array of
// blocks, it reads both.
constexpr const char* block_reads = R"(
out vec4 result;
void main() {
  S t = blk INSTANCE.s;
  S2 u = blk INSTANCE.arr[1];
  bool ok = t.m[1][2] == 1.0 && t.inner[1].a == 2.0 && u.s.inner[0].b.y == 3.0 && u.i == 4 &&
            blk FIRST.arr[0].s.m[0][1] == 5.0;
  result = ok ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
})";

enum class order { column_major, row_major, row_major_member };  // the last: a row_major `s` in a column_major block
enum class packing { packed, shared, std140, std430 };

// A scalar that the shader reads, with where it lies in the block in the two standard layouts.
struct leaf {
  const char* member;  // the block member, without the block's name
  int element;         // of the member, when it is an array
  const char* rest;    // below the member's element
  int column, row;     // of a matrix; for a vector, the row is its component
  bool is_int;
  float value;
  bool under_s;  // takes the qualifier of member `s`
  // Offsets of the scalar in std140 and std430, column- and row-major.
  unsigned std140[2], std430[2];
};

const leaf leaves[] = {
    {"s", -1, ".m", 1, 2, false, 1.0f, true, {24, 36}, {24, 20}},
    {"s", -1, ".inner[1].a", -1, 0, false, 2.0f, true, {48, 64}, {48, 40}},
    {"arr", 1, ".s.inner[0].b", -1, 1, false, 3.0f, false, {204, 252}, {204, 164}},
    {"arr", 1, ".i", -1, 0, true, 4.0f, false, {144, 176}, {144, 120}},
    {"arr", 0, ".s.m", 0, 1, false, 5.0f, false, {84, 112}, {84, 72}},
};

struct block_case {
  bool is_storage;
  packing layout;
  order matrices;
  bool is_arrayed;

  std::string name() const {
    constexpr const char* packings[] = {"packed", "shared", "std140", "std430"};
    constexpr const char* orders[] = {"column_major", "row_major", "row_major_member"};
    return std::string(is_storage ? "buffer " : "uniform ") + packings[int(layout)] + " " + orders[int(matrices)] +
           (is_arrayed ? " arrayed" : "");
  }
  bool is_row_major(const leaf& scalar) const {
    return matrices == order::row_major || (matrices == order::row_major_member && scalar.under_s);
  }
  // The offset that the layout's own rules give, where they fix one.
  std::optional<unsigned> standard_offset(const leaf& scalar) const {
    if (matrices == order::row_major_member) return std::nullopt;
    const int row_major = matrices == order::row_major;
    if (layout == packing::std140) return scalar.std140[row_major];
    if (layout == packing::std430) return scalar.std430[row_major];
    return std::nullopt;
  }

  std::string fragment() const {
    constexpr const char* packings[] = {"packed", "shared", "std140", "std430"};
    std::string qualifiers = packings[int(layout)];
    qualifiers += matrices == order::row_major ? ", row_major" : ", column_major";
    if (is_storage) qualifiers += ", binding = 0";
    std::string text = std::string(block_structs) + "layout(" + qualifiers + ") " +
                       (is_storage ? "buffer" : "uniform") + " Block {\n  " +
                       (matrices == order::row_major_member ? "layout(row_major) " : "") + "S s;\n  S2 arr[2];\n} blk" +
                       (is_arrayed ? "[2]" : "") + ";\n" + block_reads;
    for (const auto& [placeholder, instance] : {std::pair{" INSTANCE", "[1]"}, std::pair{" FIRST", "[0]"}})
      for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, std::strlen(placeholder), is_arrayed ? instance : "");
    return text;
  }
};

std::vector<block_case> block_cases() {
  std::vector<block_case> cases;
  for (bool is_storage : {false, true})
    for (packing layout : {packing::packed, packing::shared, packing::std140, packing::std430})
      for (order matrices : {order::column_major, order::row_major, order::row_major_member})
        for (bool is_arrayed : {false, true})
          if (is_storage || layout != packing::std430) cases.push_back({is_storage, layout, matrices, is_arrayed});
  return cases;
}

// Where the application finds a scalar of the block.
struct placement {
  GLint offset = -1, matrix_stride = 0, is_row_major = 0;
};

class block_layouts : public on_each_context {
 protected:
  bool has_storage_in_fragments() const {
    if (kind().is_es() ? kind().version < 31 : kind().version < 43) return false;
    GLint blocks = 0;
    glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &blocks);
    return blocks >= 2;
  }

  static placement place(GLuint program, const block_case& row, const leaf& scalar) {
    placement where;
    if (!row.is_storage) {
      std::string name = std::string("Block.") + scalar.member;
      if (scalar.element >= 0) name += "[" + std::to_string(scalar.element) + "]";
      name += scalar.rest;
      const char* names[] = {name.c_str()};
      GLuint index = GL_INVALID_INDEX;
      glGetUniformIndices(program, 1, names, &index);
      if (index == GL_INVALID_INDEX) return where;
      glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &where.offset);
      glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &where.matrix_stride);
      glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_IS_ROW_MAJOR, &where.is_row_major);
      return where;
    }
    // A storage block lists only the first element of a top-level array, and gives the stride to the others.
    const std::string name = std::string("Block.") + scalar.member + (scalar.element >= 0 ? "[0]" : "") + scalar.rest;
    const GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, name.c_str());
    if (index == GL_INVALID_INDEX) return where;
    const GLenum properties[] = {GL_OFFSET, GL_MATRIX_STRIDE, GL_IS_ROW_MAJOR, GL_TOP_LEVEL_ARRAY_STRIDE};
    GLint values[4] = {};
    glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 4, properties, 4, nullptr, values);
    where = {values[0] + std::max(scalar.element, 0) * values[3], values[1], values[2]};
    return where;
  }
};

TEST_P(block_layouts, read_nested_structs_from_blocks_of_every_packing) {
  const bool has_storage = has_storage_in_fragments();
  for (const block_case& row : block_cases()) {
    if (row.is_storage && !has_storage) continue;
    SCOPED_TRACE(row.name());
    const std::string fragment = row.fragment();
    GLuint program = 0;
    try {
      program = covering_program(fragment, row.is_storage ? 43 : 33);
    } catch (const std::exception& error) {
      FAIL() << error.what() << fragment;
    }

    GLint size = 0;
    if (row.is_storage) {
      const GLuint block =
          glGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK, row.is_arrayed ? "Block[1]" : "Block");
      ASSERT_NE(block, GL_INVALID_INDEX);
      const GLenum property = GL_BUFFER_DATA_SIZE;
      glGetProgramResourceiv(program, GL_SHADER_STORAGE_BLOCK, block, 1, &property, 1, nullptr, &size);
    } else {
      for (GLuint instance = 0; instance < (row.is_arrayed ? 2u : 1u); ++instance) {
        const std::string name = row.is_arrayed ? "Block[" + std::to_string(instance) + "]" : "Block";
        const GLuint block = glGetUniformBlockIndex(program, name.c_str());
        ASSERT_NE(block, GL_INVALID_INDEX) << name;
        glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        glUniformBlockBinding(program, block, instance);
      }
    }
    ASSERT_GT(size, 0);

    // Every byte that the shader should not read holds a NaN, or -1 as an integer.
    std::vector<std::uint8_t> data(size_t(size), 0xff);
    for (const leaf& scalar : leaves) {
      SCOPED_TRACE(std::string(scalar.member) + scalar.rest);
      const placement where = place(program, row, scalar);
      ASSERT_GE(where.offset, 0);
      EXPECT_EQ(where.is_row_major, GLint(scalar.column >= 0 && row.is_row_major(scalar)));
      GLint offset = where.offset + scalar.row * GLint(sizeof(float));
      if (scalar.column >= 0)
        offset = where.is_row_major ? where.offset + scalar.row * where.matrix_stride + scalar.column * 4
                                    : where.offset + scalar.column * where.matrix_stride + scalar.row * 4;
      if (const std::optional<unsigned> standard = row.standard_offset(scalar)) EXPECT_EQ(GLuint(offset), *standard);
      ASSERT_LE(size_t(offset) + 4, data.size());
      const GLint as_int = GLint(scalar.value);
      std::memcpy(data.data() + offset, scalar.is_int ? static_cast<const void*>(&as_int) : &scalar.value, 4);
    }

    const GLenum target = row.is_storage ? GL_SHADER_STORAGE_BUFFER : GL_UNIFORM_BUFFER;
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, size, data.data(), GL_STATIC_DRAW);
    for (GLuint binding = 0; binding < 2; ++binding) glBindBufferBase(target, binding, buffer);
    glUseProgram(program);
    cover();
    EXPECT_EQ(centre(), (rgba8{0, 255, 0, 255})) << fragment;
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    glDeleteBuffers(1, &buffer);
    glDeleteProgram(program);
  }
}

INSTANTIATE_ON_EACH_CONTEXT(block_layouts);

}  // namespace
}  // namespace brelind
