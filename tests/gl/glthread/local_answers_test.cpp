// What the application's thread answers or records without waiting for the worker: tracked glGetIntegerv names,
// matrix pushes, and small bitmaps and pixel images, each giving what the direct context gives.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "blocked_worker.h"
#include "gl/glthread/record.h"
#include "threaded_context.h"

namespace brelind {
namespace {

// A vertex buffer with one triangle, bound to the first generic attribute, which every profile has.
GLuint make_triangle_buffer() {
  const vertex triangle[] = {{-1, -1}, {1, -1}, {-1, 1}};
  GLuint vao, buffer;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
  gl().EnableVertexAttribArray(0);
  // The null pointer is offset 0 into the buffer bound to GL_ARRAY_BUFFER at this moment, and
  // stride 0 means tightly packed, so vertex has to stay two plain floats. The attribute keeps
  // this buffer from here on, whatever is bound to the target later.
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  return buffer;
}

// Calls that are recorded and leave work queued.
void draw_from_buffer(GLuint buffer) {
  // Unbinding first makes the recorded binding change twice and end at buffer again, so a later
  // query of GL_ARRAY_BUFFER_BINDING has to see the second bind even while neither has run. The
  // draw is unaffected by the 0 in between, because the attribute took its buffer in
  // make_triangle_buffer.
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
}

constexpr GLenum tracked_names[] = {
    GL_MATRIX_MODE,
    GL_MODELVIEW_STACK_DEPTH,
    GL_PROJECTION_STACK_DEPTH,
    GL_TEXTURE_STACK_DEPTH,
    GL_ATTRIB_STACK_DEPTH,
    GL_CLIENT_ATTRIB_STACK_DEPTH,
    GL_ACTIVE_TEXTURE,
    GL_CLIENT_ACTIVE_TEXTURE,
    GL_VERTEX_ARRAY,
    GL_NORMAL_ARRAY,
    GL_TEXTURE_COORD_ARRAY,
    GL_ARRAY_BUFFER_BINDING,
    GL_PIXEL_UNPACK_BUFFER_BINDING,
    GL_CURRENT_PROGRAM,
    GL_DRAW_FRAMEBUFFER_BINDING,
    GL_READ_FRAMEBUFFER_BINDING,
    GL_CURRENT_MATRIX_STACK_DEPTH_ARB,
};

// Values stand in the order of the names asked, errors in the order glGetError gave them, so two
// contexts can be compared element by element.
struct answers {
  std::vector<GLint> values;
  std::vector<GLenum> errors;
};

// glGetError waits for the worker, which raises the errors in command order: it is asked last.
answers ask_values(std::span<const GLenum> names) {
  answers result;
  for (const GLenum pname : names) {
    // A refused query leaves its output alone, so -7 in the result marks a name that was not
    // answered, and the comparison then checks that both contexts refused it.
    GLint value = -7;
    gl().GetIntegerv(pname, &value);
    result.values.push_back(value);
  }
  return result;
}

// Appends until glGetError has nothing left, which also leaves the context clean for the next
// check. With a held worker this belongs after release(), since glGetError has to wait for it.
void take_errors(answers& result) {
  for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) result.errors.push_back(error);
}

// For contexts whose worker is not held: the values come first, so that the errors of the queries
// themselves are in the list too.
answers ask(std::span<const GLenum> names) {
  answers result = ask_values(names);
  take_errors(result);
  return result;
}

// Sets up state, leaves a draw queued behind a held worker, and asks: with the thread, nothing may wait.
void expect_answers_without_waiting(const context_settings& settings, const std::function<void()>& setup,
                                    std::span<const GLenum> names, bool waits = false) {
  answers expected;
  // The direct context has to run first, because its answers become the expectation for the
  // threaded pass.
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded, settings);
    // Setup and the buffer creation come before the worker is held: they may read back names,
    // limits or errors, and those waits must not count against the queries. Both contexts start
    // fresh, so the comparison of GL_ARRAY_BUFFER_BINDING relies on them handing out the same
    // buffer name.
    setup();
    const GLuint buffer = make_triangle_buffer();
    if (!threaded) {
      draw_from_buffer(buffer);
      expected = ask(names);
      continue;
    }
    blocked_worker worker(context.thread());
    draw_from_buffer(buffer);
    answers got = ask_values(names);
    // Read before release() and before the errors are taken, as glGetError waits and would spoil
    // the answer. With waits set, the check turns round: at least one of the names must have gone
    // to the worker.
    EXPECT_EQ(worker.never_waited(), !waits);
    worker.release();
    take_errors(got);
    EXPECT_EQ(got.values, expected.values);
    EXPECT_EQ(got.errors, expected.errors);
  }
}

TEST(local_answers, tracked_names_are_answered_without_waiting) {
  expect_answers_without_waiting(
      {},
      [] {
        gl().MatrixMode(GL_PROJECTION);
        // The stack starts at depth 1, so three pushes ask for a depth of 4.
        for (int i = 0; i < 3; ++i) gl().PushMatrix();
        gl().ActiveTexture(GL_TEXTURE3);
        // The texture stack belongs to the active unit, so these two pushes raise the depth of
        // unit 3 to 3 and leave the other units at 1. A copy that kept one texture depth for all
        // units would be told apart by a change of unit.
        gl().MatrixMode(GL_TEXTURE);
        gl().PushMatrix();
        gl().PushMatrix();
        gl().MatrixMode(GL_MODELVIEW);
        // More pushes than the stack holds: the depth stops at its limit, and the overflow is reported once.
        for (int i = 0; i < 40; ++i) gl().PushMatrix();
        // Back to the texture matrix, so that GL_CURRENT_MATRIX_STACK_DEPTH_ARB has to follow the
        // mode and give the depth of unit 3, not that of the full modelview stack.
        gl().MatrixMode(GL_TEXTURE);
        gl().PushAttrib(GL_ENABLE_BIT);
        gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        gl().ClientActiveTexture(GL_TEXTURE2);
        gl().EnableClientState(GL_TEXTURE_COORD_ARRAY);
        // Takes the overflow here, so that the errors compared later come from the draw and the
        // queries alone.
        for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) EXPECT_EQ(error, GLenum(GL_STACK_OVERFLOW));
      },
      tracked_names);
}

TEST(local_answers, names_that_the_context_lacks_wait_and_are_refused) {
  // The span refers to the initializer list's array, which lives until the end of this full
  // expression; the helper must therefore not keep the span after it returns. The names belong to
  // fixed-function or client state that ES 2 does not have, so the values stay at -7 and the
  // errors come from the executing side.
  expect_answers_without_waiting(
      {.api = gl_api::es2}, [] {},
      std::initializer_list<GLenum>{GL_MATRIX_MODE, GL_CLIENT_ACTIVE_TEXTURE, GL_VERTEX_ARRAY, GL_ATTRIB_STACK_DEPTH},
      true);
}

TEST(local_answers, a_texture_unit_without_a_matrix_stack_is_left_to_the_executing_side) {
  expect_answers_without_waiting(
      {},
      [] {
        GLint units = 0;
        gl().GetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        // The last combined image unit: with 96 units this selects GL_TEXTURE0 + 95. Image units
        // can outnumber the units with texture coordinates and matrices, so the depth asked for
        // here has no stack behind it, and the test takes whatever the direct context answers as
        // right.
        gl().ActiveTexture(GL_TEXTURE0 + units - 1);
      },
      std::initializer_list<GLenum>{GL_TEXTURE_STACK_DEPTH}, true);
}

TEST(local_answers, a_bind_that_may_be_refused_is_not_answered_from_the_copy) {
  answers expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded, {.api = gl_api::core});
    // The refused bind leaves the binding at 0. A copy updated as soon as the call was recorded
    // would answer 12345 instead.
    gl().BindBuffer(GL_ARRAY_BUFFER, 12345);  // never generated: refused in the core profile
    const answers got = ask(std::initializer_list<GLenum>{GL_ARRAY_BUFFER_BINDING});
    if (!threaded) expected = got;
    EXPECT_EQ(got.values, expected.values);
    EXPECT_EQ(got.errors, expected.errors);
    // On the direct pass the two comparisons above compare the answers with themselves; this one
    // ties them to a known value.
    EXPECT_EQ(got.values.front(), 0);
  }
}

// An unmap gives the caller what the direct context gives: false for a buffer that is not mapped, with its error,
// and true for one that is, whether it is named by its target or by itself.
TEST(local_answers, unmapping_answers_as_the_direct_context_does) {
  struct outcome {
    std::vector<GLboolean> results;
    std::vector<GLenum> errors;
  } expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    outcome got;
    // The buffer must be bound to GL_ARRAY_BUFFER, so that the target and the name mean the same
    // object. Each unmap is followed by its own glGetError, which keeps an error from being
    // credited to the next call.
    const auto unmap_both_ways = [&](GLuint buffer) {
      got.results.push_back(gl().UnmapBuffer(GL_ARRAY_BUFFER));
      got.errors.push_back(gl().GetError());
      got.results.push_back(gl().UnmapNamedBuffer(buffer));
      got.errors.push_back(gl().GetError());
    };
    const GLuint buffer = make_triangle_buffer();
    draw_from_buffer(buffer);
    unmap_both_ways(buffer);  // never mapped
    // Mapped by target and unmapped by target, then below mapped and unmapped by name: each pair
    // must give true without an error. The second mapping covers just the first of the three
    // vertices.
    gl().MapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY);
    got.results.push_back(gl().UnmapBuffer(GL_ARRAY_BUFFER));
    got.errors.push_back(gl().GetError());
    gl().MapNamedBufferRange(buffer, 0, sizeof(vertex), GL_MAP_READ_BIT);
    got.results.push_back(gl().UnmapNamedBuffer(buffer));
    got.errors.push_back(gl().GetError());
    unmap_both_ways(buffer);  // mapped once, unmapped since
    if (!threaded) expected = got;
    EXPECT_EQ(got.results, expected.results) << (threaded ? "threaded" : "direct");
    EXPECT_EQ(got.errors, expected.errors) << (threaded ? "threaded" : "direct");
  }
  // Checks the direct context itself, since equal results could both be wrong. The six entries are
  // the two unmaps before any mapping, the two that succeed, and the two after them.
  EXPECT_EQ(expected.results, (std::vector<GLboolean>{GL_FALSE, GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE, GL_FALSE}));
  EXPECT_EQ(expected.errors, (std::vector<GLenum>{GL_INVALID_OPERATION, GL_INVALID_OPERATION, GL_NO_ERROR, GL_NO_ERROR,
                                                  GL_INVALID_OPERATION, GL_INVALID_OPERATION}));
}

// A linked program with two uniforms, one an array.
GLuint link_uniform_program() {
  // The shader uses both uniforms so that neither is dropped as inactive, and reads weights[2] so
  // that the reported array size stays 3 even where a linker trims unused trailing elements.
  return link_fragment_program(
      "uniform vec4 tint;\nuniform float weights[3];\n"
      "void main() { gl_FragColor = tint * (weights[0] + weights[2]); }\n");
}

// The defaults are values that no successful query gives, so a refused query that wrote its
// outputs would differ from one that left them alone.
struct active_uniform {
  std::string name;
  GLint size = -1;
  GLenum type = 0;
  bool operator==(const active_uniform&) const = default;
};

// Good and bad queries alike: a negative length, an index past the last, a shader's name and an unused name.
std::vector<active_uniform> ask_active_uniforms(GLuint program, GLuint shader_name) {
  std::vector<active_uniform> result;
  const auto query = [&](GLuint name, GLuint index, GLsizei max_length) {
    active_uniform uniform;
    // The text stays "untouched" when the query is refused, and ends up as the uniform's name in
    // the result. Its 64 bytes match the largest length passed below.
    char text[64] = "untouched";
    GLsizei length = -1;
    gl().GetActiveUniform(name, index, max_length, &length, &uniform.size, &uniform.type, text);
    uniform.name = text;
    result.push_back(uniform);
  };
  query(program, 0, 64);
  query(program, 1, 64);
  query(program, 0, -1);
  // The program has two active uniforms, at 0 and 1, so 2 is the first index past the end.
  query(program, 2, 64);
  query(shader_name, 0, 64);
  query(9999, 0, 64);
  return result;
}

// Once the link has run, the query waits for nothing else, and its errors come out in order with those before it.
TEST(local_answers, active_uniforms_wait_only_for_the_last_link) {
  std::vector<active_uniform> expected_uniforms;
  answers expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded, {});
    const GLuint program = link_uniform_program();
    const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
    const GLuint buffer = make_triangle_buffer();
    // Runs the link before the worker is held. Without it the link would still be queued, and the
    // queries would rightly wait for it.
    if (threaded) glthread_finish(context.context.ctx);
    // Optional because the direct context has no worker to hold. Declared after the context, it is
    // destroyed before it.
    std::optional<blocked_worker> worker;
    if (threaded) worker.emplace(context.thread());
    draw_from_buffer(buffer);
    gl().DrawArrays(GL_TRIANGLES, 0, -1);  // GL_INVALID_VALUE, raised before the queries' errors
    const std::vector<active_uniform> uniforms = ask_active_uniforms(program, shader);
    if (worker) {
      EXPECT_TRUE(worker->never_waited());
      worker->release();
    }
    answers got;
    take_errors(got);
    if (!threaded) {
      expected_uniforms = uniforms;
      expected = got;
      continue;
    }
    EXPECT_EQ(uniforms, expected_uniforms);
    EXPECT_EQ(got.errors, expected.errors);
  }
  // An array is reported under the name of its first element with its element count as size, while
  // a plain uniform has size 1.
  EXPECT_EQ(expected_uniforms[0], (active_uniform{"tint", 1, GL_FLOAT_VEC4}));
  EXPECT_EQ(expected_uniforms[1], (active_uniform{"weights[0]", 3, GL_FLOAT}));
  EXPECT_EQ(expected.errors.front(), GLenum(GL_INVALID_VALUE));
}

// A link still queued is waited for: the query sees the program it makes.
TEST(local_answers, active_uniforms_see_a_link_still_queued) {
  drawing_context context(true, {});
  // No finish follows the link here and no worker is held, as the query needs the worker to get
  // through the link first.
  const GLuint program = link_uniform_program();
  active_uniform uniform;
  char text[64] = "";
  gl().GetActiveUniform(program, 0, sizeof(text), nullptr, &uniform.size, &uniform.type, text);
  uniform.name = text;
  EXPECT_EQ(uniform, (active_uniform{"tint", 1, GL_FLOAT_VEC4}));
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
}

TEST(local_answers, inside_begin_end_every_query_waits) {
  answers expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    gl().Begin(GL_TRIANGLES);
    // GL refuses glGetIntegerv between glBegin and glEnd, so both values stay at -7. glGetError is
    // refused there as well and returns 0, which ends the loop in take_errors at once.
    const answers got = ask(std::initializer_list<GLenum>{GL_MATRIX_MODE, GL_MODELVIEW_STACK_DEPTH});
    gl().End();
    if (!threaded) expected = got;
    EXPECT_EQ(got.values, expected.values);
    EXPECT_EQ(got.errors, expected.errors);
  }
}

// The records of the batch being filled, by id.
std::vector<glthread_command_id> queued(const glthread_state& gt) {
  std::vector<glthread_command_id> ids;
  // The position counts slots, not records, and each case of the switch advances it by the length
  // of the record just read. A batch already handed to the worker is not seen, so call this before
  // anything flushes.
  for (uint32_t position = 0; position < gt.used;) {
    const glthread_slot* record = gt.current_batch->slots + position;
    const auto id = reinterpret_cast<const glthread_cmd_header*>(record)->id;
    ids.push_back(id);
    // Only fixed records appear in these tests, except those whose size follows their header.
    switch (id) {
      case glthread_command_id::PushMatrix:
      case glthread_command_id::PopMatrix:
      case glthread_command_id::DrawElementsPacked: position += 1; break;
      case glthread_command_id::DrawElements: position += 2; break;
      // One slot for the header and 64 bytes of matrix, which are eight slots of 8 bytes.
      case glthread_command_id::MultMatrixf: position += 9; break;
      // Records of variable size keep their length in slots in the 16 bits after the id. A fixed
      // record without a case above would have one of its fields taken for a length, so a test
      // that records a new kind has to add it here.
      default: position += reinterpret_cast<const uint16_t*>(record)[1];
    }
  }
  return ids;
}

TEST(matrix_pushes, around_a_draw_or_a_product_are_dropped_only_where_no_error_can_come) {
  struct scene {
    const char* name;
    std::function<void()> calls;
    int overflow_pushes;  // made before, to fill the stack
  };
  const GLushort indices[] = {0, 1, 2};
  // Halves x and y, so a product that is wrongly dropped or wrongly left in place changes the
  // triangle's size in the pixels.
  const GLfloat scale[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The draw comes after the pop, so it must be unscaled. With a stack of 32 already filled by 31
  // pushes, the push here fails, the product changes the top matrix in place, and the pop goes
  // down to 31: dropping the three would leave 32 and lose the overflow error.
  const auto push_product_pop = [&] {
    gl().PushMatrix();
    gl().MultMatrixf(scale);
    gl().PopMatrix();
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
  };
  const scene scenes[] = {
      {"draw",
       [&] {
         gl().PushMatrix();
         gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
         gl().PopMatrix();
       },
       0},
      {"product", push_product_pop, 0},
      {"product kept",
       [&] {
         // Here the draw stands between the product and the pop, so it must come out at half size,
         // and the push and the pop have to be kept around it.
         gl().PushMatrix();
         gl().MultMatrixf(scale);
         gl().DrawArrays(GL_TRIANGLES, 0, 3);
         gl().PopMatrix();
       },
       0},
      {"full stack", push_product_pop, 31},
  };
  for (const scene& s : scenes) {
    SCOPED_TRACE(s.name);
    std::vector<std::array<uint8_t, 4>> pixels[2];
    answers after[2];
    for (const bool threaded : {false, true}) {
      drawing_context context(threaded);
      draw_from_buffer(make_triangle_buffer());
      GLuint elements;
      gl().GenBuffers(1, &elements);
      // With an element buffer bound, the null pointer in the indexed draw is offset 0 into it.
      gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
      gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
      // Wipes the triangle drawn while setting up, leaving in the image what the scene itself
      // draws.
      gl().Clear(GL_COLOR_BUFFER_BIT);
      for (int i = 0; i < s.overflow_pushes; ++i) gl().PushMatrix();
      s.calls();
      after[threaded] = ask(std::initializer_list<GLenum>{GL_MODELVIEW_STACK_DEPTH});
      pixels[threaded] = context.pixels();
    }
    EXPECT_EQ(pixels[1], pixels[0]);
    EXPECT_EQ(after[1].values, after[0].values);
    EXPECT_EQ(after[1].errors, after[0].errors);
  }
}

TEST(matrix_pushes, are_recorded_with_their_pops_and_products) {
  drawing_context context(true);
  const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Empties the batch, so that it then holds the three calls below and nothing from creating the
  // context. All three are expected in it, identity product included: nothing is dropped while
  // recording.
  glthread_finish(context.context.ctx);
  gl().PushMatrix();
  gl().MultMatrixf(identity);
  gl().PopMatrix();
  EXPECT_EQ(queued(context.thread()), (std::vector{glthread_command_id::PushMatrix, glthread_command_id::MultMatrixf,
                                                   glthread_command_id::PopMatrix}));
}

// Bitmaps and pixel images, from client memory overwritten straight after the call, and from an unpack buffer.
TEST(pixel_rectangles, small_images_are_copied_and_large_or_skipped_ones_drawn_directly) {
  // A row length of 0 means the width. inline_record says whether the image should travel in the
  // batch, as opposed to the call being executed at once.
  struct image_case {
    const char* name;
    GLsizei width, height;
    GLint skip_rows, row_length;
    bool bitmap, unpack_buffer, inline_record;
  };
  const image_case cases[] = {
      {"bitmap 16x16", 16, 16, 0, 0, true, false, true},
      {"bitmap skipped rows", 8, 8, 2, 0, true, false, false},
      {"pixels 5x3", 5, 3, 0, 0, false, false, true},
      {"pixels short rows", 4, 4, 0, 2, false, false, true},
      {"pixels 16x16", 16, 16, 0, 0, false, false, true},
      {"pixels too large", 64, 64, 0, 0, false, false, false},
      {"pixels skipped rows", 4, 4, 1, 0, false, false, false},
      {"pixels from a buffer", 16, 16, 0, 0, false, true, true},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<uint8_t, 4>> pixels[2];
    for (const bool threaded : {false, true}) {
      drawing_context context(threaded);
      gl().Clear(GL_COLOR_BUFFER_BIT);
      // Without row padding the size computed below holds: a bitmap row takes at most 2 bytes
      // here, a pixel row 4 bytes for each pixel.
      gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl().PixelStorei(GL_UNPACK_SKIP_ROWS, c.skip_rows);
      gl().PixelStorei(GL_UNPACK_ROW_LENGTH, c.row_length);
      gl().WindowPos2i(1, 2);
      // Four spare rows keep reads inside the image. The 4x4 image with one skipped row gets 9
      // rows of 16 bytes, 144 in all.
      const size_t rows = c.height + c.skip_rows + 4;
      const size_t bytes = rows * (c.bitmap ? 2 : 4 * std::max(c.width, c.row_length));
      std::vector<uint8_t> image(bytes);
      // As 37 is odd, the bytes run through all 256 values before repeating (11, 48, 85 and so
      // on), so a copy from a wrong offset shows up.
      for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 37 + 11);
      const void* pointer = image.data();
      if (c.unpack_buffer) {
        GLuint buffer;
        gl().GenBuffers(1, &buffer);
        gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        gl().BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(image.size()), image.data(), GL_STATIC_DRAW);
        pointer = nullptr;
      }
      if (c.bitmap) {
        gl().Color3f(1, 1, 0);
        gl().Bitmap(c.width, c.height, 0, 0, 3, 1, static_cast<const GLubyte*>(pointer));
        // The first bitmap moves the raster position by (3, 1), from (1, 2) to (4, 3), so this one
        // lands there and shows whether the move was applied.
        gl().Bitmap(c.width, c.height, 0, 0, 0, 0, static_cast<const GLubyte*>(pointer));
      } else {
        gl().DrawPixels(c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE, pointer);
      }
      // Direct execution first drains the queue and leaves it empty, while a recorded image is
      // still in it. This has to be asked before the pixels or the error are read, as both need
      // the worker to finish.
      if (threaded) EXPECT_EQ(context.thread().used > 0, c.inline_record);
      // Overwritten and then released before the pixels are read back: a record that kept the
      // pointer instead of the bytes would draw something else.
      std::fill(image.begin(), image.end(), 0);
      image.clear();
      image.shrink_to_fit();
      pixels[threaded] = context.pixels();
      EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
    }
    EXPECT_EQ(pixels[1], pixels[0]);
  }
}

}  // namespace
}  // namespace brelind
