// Draws from client arrays and client indices, recorded on the GL thread, must read the memory as it was at the call:
// every array is overwritten and freed straight after its draw. The pixels and errors must be those of the same
// draws made directly.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include "threaded_context.h"

namespace brelind {
namespace {

// Plays small drawing scenes in a direct and in a threaded context and compares what they leave
// behind. A scene builds its geometry with pinwheel(), puts it into client_array objects, points
// GL at them and draws; the objects are destroyed when the scene returns, so a late read finds
// garbage. run() makes a fresh context, plays a scene twice and returns an outcome of pixels and
// errors, which the parameterised test compares. The remaining tests look at when a sparse indexed
// draw avoids the upload buffer, at older contexts that draw through a shader program, and at very
// large strides.
struct vertex {
  float x, y;
  uint8_t color[4];
};

// A fan of `count` triangles around the centre, each its own colour.
std::vector<vertex> pinwheel(unsigned count, float radius, uint8_t shade) {
  // Triangle i takes the vertices 3i to 3i + 2, beginning with the centre. The scenes pick their
  // ranges and indices by this layout: vertices 9 to 11, for instance, are triangle 3.
  std::vector<vertex> vertices;
  for (unsigned i = 0; i < count; ++i) {
    const float a0 = 6.2831853f * i / count, a1 = 6.2831853f * (i + 1) / count;
    // The channels wrap at 256: with shade 10, triangle 7 gets a red of 290 - 256 = 34. That does
    // no harm, as neighbouring triangles still differ, and a draw that fetched the wrong vertices
    // shows in the picture.
    const uint8_t color[4] = {uint8_t(40 * i + shade), uint8_t(255 - 30 * i), shade, 255};
    for (const auto [x, y] :
         {std::pair{0.0f, 0.0f}, std::pair{radius * __builtin_cosf(a0), radius * __builtin_sinf(a0)},
          std::pair{radius * __builtin_cosf(a1), radius * __builtin_sinf(a1)}})
      vertices.push_back({x, y, {color[0], color[1], color[2], color[3]}});
  }
  return vertices;
}

// Client memory that the draw must have read before the call returned: it is scribbled over and freed after it.
template <class T>
struct client_array {
  // The values move to a heap block of exactly their size, so that the memory GL sees belongs to
  // this object alone and ends with its last element.
  explicit client_array(std::vector<T> values) : data(std::make_unique<T[]>(values.size())), size(values.size()) {
    std::copy(values.begin(), values.end(), data.get());
  }
  // The body of a destructor runs before the members are destroyed, so the bytes are overwritten
  // while the block still exists, and `data` frees it afterwards. The type cannot be copied,
  // because of its unique_ptr, so a block is scribbled over once.
  ~client_array() { std::memset(static_cast<void*>(data.get()), 0xA5, size * sizeof(T)); }
  std::unique_ptr<T[]> data;
  size_t size;
};

void point_at(const vertex* vertices, GLsizei stride = sizeof(vertex)) {
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().EnableClientState(GL_COLOR_ARRAY);
  // Null stands for the start of the bound buffer.
  const auto base = reinterpret_cast<uintptr_t>(vertices);
  // The offset is added to an integer because arithmetic on a null vertex pointer would be
  // undefined. For a bound buffer this gives offset 0 for the position and 8, after two floats,
  // for the colour.
  gl().VertexPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(base + offsetof(vertex, x)));
  gl().ColorPointer(4, GL_UNSIGNED_BYTE, stride, reinterpret_cast<const void*>(base + offsetof(vertex, color)));
}

using scene = std::function<void()>;

// The name also becomes part of the test's name, so it must be unique in its table and consist of
// letters, digits and underscores.
struct scene_case {
  const char* name;
  scene draw;
  // Unrolled into immediate mode, which the GL thread does not record yet.
  bool executed_directly = false;
};

const scene_case scenes[] = {
    {"draw_arrays",
     [] {
       client_array arrays(pinwheel(6, 0.9f, 10));
       point_at(arrays.data.get());
       gl().DrawArrays(GL_TRIANGLES, 0, GLsizei(arrays.size));
     }},
    {"draw_arrays_from_an_offset_first",
     [] {
       client_array arrays(pinwheel(8, 0.8f, 20));
       point_at(arrays.data.get());
       // Draws the vertices 9 to 20, which are triangles 3 to 6 of 8. An upload that starts at the
       // first vertex used must still be addressed with the right offset.
       gl().DrawArrays(GL_TRIANGLES, 9, 12);
     }},
    {"draw_elements_with_client_indices",
     [] {
       client_array arrays(pinwheel(8, 0.7f, 30));
       // Nine indices that span the vertices 0 to 20, with gaps between the triangles. The index
       // array is client memory as well and is scribbled over with the vertices.
       client_array<GLushort> indices({0, 1, 2, 9, 10, 11, 18, 19, 20});
       point_at(arrays.data.get());
       gl().DrawElements(GL_TRIANGLES, GLsizei(indices.size), GL_UNSIGNED_SHORT, indices.data.get());
     }},
    {"draw_range_elements_with_base_vertex",
     [] {
       client_array arrays(pinwheel(8, 0.9f, 40));
       client_array<GLubyte> indices({0, 1, 2, 3, 4, 5});
       point_at(arrays.data.get());
       // The range 0 to 5 describes the indices before the base vertex is added. The vertices read
       // are 6 to 11, so an upload of just 0 to 5 would miss them.
       gl().DrawRangeElementsBaseVertex(GL_TRIANGLES, 0, 5, 6, GL_UNSIGNED_BYTE, indices.data.get(), 6);
     }},
    {"sparse_indices_over_a_large_range",
     [] {
       client_array arrays(pinwheel(40, 0.95f, 50));
       // Six indices over 120 vertices: the first triangle and the last of 40. So small a share is
       // unrolled instead of uploaded, hence the `true` that ends this entry.
       client_array<GLuint> indices({0, 1, 2, 117, 118, 119});
       point_at(arrays.data.get());
       gl().DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, indices.data.get());
     },
     true},
    {"primitive_restart",
     [] {
       client_array arrays(pinwheel(6, 0.9f, 60));
       // The two 0xFFFF entries cut the strip into three triangles. They must not count when the
       // range of vertices is determined: the real range is 0 to 8, whereas index 65535 would lie
       // far beyond the 18 vertices of the array.
       client_array<GLushort> indices({0, 1, 2, 0xFFFF, 3, 4, 5, 0xFFFF, 6, 7, 8});
       point_at(arrays.data.get());
       gl().Enable(GL_PRIMITIVE_RESTART);
       gl().PrimitiveRestartIndex(0xFFFF);
       gl().DrawElements(GL_TRIANGLE_STRIP, GLsizei(indices.size), GL_UNSIGNED_SHORT, indices.data.get());
       gl().Disable(GL_PRIMITIVE_RESTART);
     }},
    {"separate_position_and_colour_arrays",
     [] {
       const std::vector<vertex> source = pinwheel(5, 0.85f, 70);
       std::vector<float> positions;
       std::vector<uint8_t> colors;
       for (const vertex& v : source) {
         positions.insert(positions.end(), {v.x, v.y});
         colors.insert(colors.end(), v.color, v.color + 4);
       }
       // Position and colour now live in separate blocks with strides of 8 and 4 bytes, so no
       // single range of memory covers both arrays.
       client_array position_array(positions);
       client_array color_array(colors);
       gl().EnableClientState(GL_VERTEX_ARRAY);
       gl().EnableClientState(GL_COLOR_ARRAY);
       gl().VertexPointer(2, GL_FLOAT, 0, position_array.data.get());
       gl().ColorPointer(4, GL_UNSIGNED_BYTE, 0, color_array.data.get());
       // The vertices 3 to 14 run up to the last of the 15, which also checks the end of each
       // array.
       gl().DrawArrays(GL_TRIANGLES, 3, 12);
     }},
    {"multi_draw_arrays",
     [] {
       client_array arrays(pinwheel(9, 0.9f, 80));
       // The draws cover the vertices 0 to 5, none, and 18 to 26. The empty one in the middle must
       // neither draw nor disturb its neighbours, and the lists of firsts and counts have to be
       // read before the call returns too.
       client_array<GLint> firsts({0, 9, 18});
       client_array<GLsizei> counts({6, 0, 9});
       point_at(arrays.data.get());
       gl().MultiDrawArrays(GL_TRIANGLES, firsts.data.get(), counts.data.get(), 3);
     }},
    {"multi_draw_elements_with_base_vertices",
     [] {
       client_array arrays(pinwheel(9, 0.9f, 90));
       // Each draw has its indices in a block of its own. With the base vertices 12 and 3 they
       // reach the vertices 12 to 14 and 3 to 8, so the vertices needed run from 3 to 14.
       client_array<GLushort> first({0, 1, 2}), second({0, 1, 2, 3, 4, 5});
       const void* indices[] = {first.data.get(), second.data.get()};
       const GLsizei counts[] = {3, 6};
       const GLint base_vertices[] = {12, 3};
       point_at(arrays.data.get());
       gl().MultiDrawElementsBaseVertex(GL_TRIANGLES, counts, GL_UNSIGNED_SHORT, indices, 2, base_vertices);
     }},
    {"indexed_draw_from_buffers_after_client_draws",
     [] {
       const std::vector<vertex> source = pinwheel(6, 0.6f, 100);
       const GLushort indices[] = {0, 1, 2, 6, 7, 8, 12, 13, 14};
       GLuint buffers[2];
       gl().GenBuffers(2, buffers);
       gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
       gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(source.size() * sizeof(vertex)), source.data(), GL_STATIC_DRAW);
       gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
       gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
       point_at(nullptr);
       gl().DrawElements(GL_TRIANGLES, 9, GL_UNSIGNED_SHORT, nullptr);
       gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
       gl().BindBuffer(GL_ARRAY_BUFFER, 0);
       // The buffers are deleted straight after a draw that may still be waiting in a batch. The
       // deletion must take effect after the draw, or the draw would lose its data.
       gl().DeleteBuffers(2, buffers);
     }},
    {"buffer_sub_data_of_a_bound_vertex_buffer",
     [] {
       std::vector<vertex> source = pinwheel(6, 0.8f, 110);
       GLuint buffer;
       gl().GenBuffers(1, &buffer);
       gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
       gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(source.size() * sizeof(vertex)), nullptr, GL_DYNAMIC_DRAW);
       {
         // Both halves are gone at the end of this block, before the draw below. The updates must
         // therefore have taken their bytes during the calls; the second one starts at 9 * 12 =
         // 108 bytes.
         client_array first_half(std::vector(source.begin(), source.begin() + 9));
         client_array second_half(std::vector(source.begin() + 9, source.end()));
         gl().BufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(9 * sizeof(vertex)), first_half.data.get());
         gl().BufferSubData(GL_ARRAY_BUFFER, 9 * sizeof(vertex), GLsizeiptr((source.size() - 9) * sizeof(vertex)),
                            second_half.data.get());
       }
       point_at(nullptr);
       gl().DrawArrays(GL_TRIANGLES, 0, GLsizei(source.size()));
       gl().BindBuffer(GL_ARRAY_BUFFER, 0);
       gl().DeleteBuffers(1, &buffer);
     }},
    {"invalid_draws_between_valid_ones",
     [] {
       client_array arrays(pinwheel(4, 0.9f, 120));
       client_array<GLushort> indices({0, 1, 2});
       point_at(arrays.data.get());
       // The first four calls are each invalid: an unknown mode, an index type that is none, a
       // range that ends before it starts and a negative count. GL holds the first error until it
       // is read, so GL_INVALID_ENUM is what remains after them.
       gl().DrawArrays(300, 0, 3);
       gl().DrawElements(GL_TRIANGLES, 3, GL_FLOAT, indices.data.get());
       gl().DrawRangeElements(GL_TRIANGLES, 10, 9, 3, GL_UNSIGNED_SHORT, indices.data.get());
       gl().DrawArrays(GL_TRIANGLES, 0, -1);
       // A valid draw of triangles 1 and 2, which must still appear after the refused ones and
       // keeps the picture from being empty.
       gl().DrawArrays(GL_TRIANGLES, 3, 6);
     }},
};

struct outcome {
  std::vector<std::array<uint8_t, 4>> pixels;
  std::vector<GLenum> errors;
};

outcome run(const scene_case& scene, bool threaded) {
  drawing_context context(threaded);
  // Opaque black is the background that the tests compare with to tell whether a scene drew
  // something.
  gl().ClearColor(0, 0, 0, 1);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  std::vector<GLenum> errors;
  // Each scene twice, so that the second run finds uploads and batches in use.
  for (int pass = 0; pass < 2; ++pass) {
    scene.draw();
    // Reading until GL_NO_ERROR leaves no error behind for the second pass, whose own errors are
    // appended to the same list.
    for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) errors.push_back(error);
  }
  // Equal pixels alone would also result if the threaded context had quietly executed the whole
  // scene directly. The two slot counts are added because a recorded batch may be executed by
  // either thread.
  if (threaded && !scene.executed_directly) {
    const queue_monitor& stats = context.thread().ring.stats;
    EXPECT_GT(stats.offloaded_slots + stats.direct_slots, 0u) << "nothing was recorded";
  }
  return {context.pixels(), errors};
}

class client_arrays : public testing::TestWithParam<scene_case> {};

TEST_P(client_arrays, give_what_direct_draws_give) {
  const outcome direct = run(GetParam(), false), threaded = run(GetParam(), true);
  const auto black = std::array<uint8_t, 4>{0, 0, 0, 255};
  // Two black pictures would be equal as well, so the direct run must first show that the scene
  // produces something.
  EXPECT_TRUE(std::any_of(direct.pixels.begin(), direct.pixels.end(), [&](const auto& p) { return p != black; }))
      << "the scene draws nothing";
  EXPECT_EQ(threaded.pixels, direct.pixels);
  EXPECT_EQ(threaded.errors, direct.errors);
}

INSTANTIATE_TEST_SUITE_P(scenes, client_arrays, testing::ValuesIn(scenes),
                         [](const testing::TestParamInfo<scene_case>& info) { return info.param.name; });

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Few indices over a large range become immediate-mode vertices; as many as the range holds are uploaded.
TEST(unrolled_draws, are_chosen_by_the_share_of_the_range_that_is_drawn) {
  struct row {
    unsigned count, last;  // the indices are 0, 1, ..., count - 2 and `last`
    bool unrolled;
  };
  // The switch is tried from both sides at two sizes. Of the 64 vertices up to index 63, 3 indices
  // are unrolled and 4 are uploaded; of the 65 up to index 64, 8 are unrolled and 9 are uploaded.
  const row rows[] = {{3, 63, true}, {4, 63, false}, {8, 64, true}, {9, 64, false}};
  for (const row& row : rows) {
    // Each row needs a new context, because an upload buffer left by an earlier row would look
    // like an upload by this one.
    drawing_context context(true);
    client_array arrays(pinwheel(30, 0.9f, 5));
    std::vector<GLuint> indices;
    // Adds count - 1 consecutive indices and then `last`, so 3 and 63 give 0, 1, 63. The pinwheel
    // has 90 vertices, enough for the largest index of 64.
    for (unsigned i = 0; i + 1 < row.count; ++i) indices.push_back(i);
    indices.push_back(row.last);
    point_at(arrays.data.get());
    gl().DrawElements(GL_POINTS, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
    // A context starts without an upload buffer and gets one with its first upload. If there is
    // still none after the draw, the vertices were passed on without uploading.
    EXPECT_EQ(!context.thread().upload_buffer, row.unrolled) << row.count << " indices up to " << row.last;
    EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Contexts whose executing tables lack the entries of the later versions: the replay of a recorded draw must reach an
// entry that the context has.
constexpr context_version older_contexts[] = {
    {"es20", gl_api::es2, 20},
    {"es30", gl_api::es2, 30},
    {"gl21", gl_api::compat, 21},
};

GLuint link_generic_attribute_program(gl_api api) {
  const GLchar* const vertex[] = {api == gl_api::es2 ? "#version 100\n" : "#version 120\n",
                                  "attribute vec2 position;\n"
                                  "attribute vec4 color;\n"
                                  "varying vec4 shade;\n"
                                  "void main() { gl_Position = vec4(position, 0.0, 1.0); shade = color; }\n"};
  // GLSL ES 1.00 gives floats no default precision in fragment shaders, so the line with mediump
  // is required there.
  const GLchar* const fragment[] = {api == gl_api::es2 ? "#version 100\nprecision mediump float;\n" : "#version 120\n",
                                    "varying vec4 shade;\n"
                                    "void main() { gl_FragColor = shade; }\n"};
  const GLuint program = gl().CreateProgram();
  for (const auto& [stage, source] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = gl().CreateShader(stage);
    // Each shader consists of two strings, the version line and the body. The null lengths mean
    // that both are zero-terminated.
    gl().ShaderSource(shader, 2, source, nullptr);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
  }
  // Attribute locations take effect when the program is linked, so they are bound before that. The
  // numbers 0 and 1 must match those in point_generic_attributes_at().
  gl().BindAttribLocation(program, 0, "position");
  gl().BindAttribLocation(program, 1, "color");
  gl().LinkProgram(program);
  return program;
}

void point_generic_attributes_at(const vertex* vertices) {
  gl().EnableVertexAttribArray(0);
  gl().EnableVertexAttribArray(1);
  // OpenGL ES 2 has no VertexPointer or ColorPointer, so these scenes use generic attributes.
  // GL_TRUE in the second call scales the colour bytes from 0..255 to 0..1.
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(vertex), &vertices->x);
  gl().VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(vertex), vertices->color);
}

const scene_case generic_attribute_scenes[] = {
    {"draw_arrays",
     [] {
       client_array arrays(pinwheel(6, 0.9f, 10));
       point_generic_attributes_at(arrays.data.get());
       gl().DrawArrays(GL_TRIANGLES, 3, GLsizei(arrays.size - 3));
     }},
    {"draw_elements",
     [] {
       client_array arrays(pinwheel(8, 0.7f, 30));
       client_array<GLushort> indices({0, 1, 2, 9, 10, 11, 18, 19, 20});
       point_generic_attributes_at(arrays.data.get());
       gl().DrawElements(GL_TRIANGLES, GLsizei(indices.size), GL_UNSIGNED_SHORT, indices.data.get());
     }},
};

TEST(client_arrays_of_older_versions, are_drawn_as_direct_draws_draw_them) {
  for (const context_version& version : older_contexts)
    for (const scene_case& scene : generic_attribute_scenes) {
      SCOPED_TRACE(std::string(version.name) + " " + scene.name);
      outcome outcomes[2];
      for (const bool threaded : {false, true}) {
        drawing_context context(threaded, {.api = version.api}, version.version);
        // With another version than the one asked for, the test would pass without having touched
        // the tables it is about.
        ASSERT_EQ(context.context.ctx.version, version.version);
        gl().UseProgram(link_generic_attribute_program(version.api));
        gl().ClearColor(0, 0, 0, 1);
        gl().Clear(GL_COLOR_BUFFER_BIT);
        scene.draw();
        for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) outcomes[threaded].errors.push_back(error);
        outcomes[threaded].pixels = context.pixels();
      }
      const auto black = std::array<uint8_t, 4>{0, 0, 0, 255};
      EXPECT_TRUE(std::ranges::any_of(outcomes[0].pixels, [&](const auto& p) { return p != black; }))
          << "the scene draws nothing";
      // These scenes are valid, so the direct run must raise no error; two runs failing alike
      // would otherwise satisfy the next check.
      EXPECT_EQ(outcomes[0].errors, std::vector<GLenum>{});
      EXPECT_EQ(outcomes[1].errors, outcomes[0].errors);
      EXPECT_EQ(outcomes[1].pixels, outcomes[0].pixels);
    }
}

// Below GL 4.4 a client array's stride has no upper limit: one beyond 16 bits must still be read whole, by the
// uploads and by the unrolled draws.
TEST(client_arrays_of_older_versions, take_strides_of_any_size) {
  // The corners at 3 lie outside the window, so this one triangle covers it completely and each
  // pixel can be checked for its colour.
  const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  // 40000 fits 16 bits unsigned but not signed, where the maximum is 32767. 70000 fits neither:
  // cut to 16 bits it would be 4464, and the second and third corners would be read from the zeros
  // between the vertices.
  for (const GLsizei stride : {40000, 70000}) {
    std::vector<uint8_t> data(size_t(stride) * 3);
    for (size_t i = 0; i < 3; ++i) std::memcpy(&data[size_t(stride) * i], corners[i], sizeof(corners[i]));
    const GLushort indices[] = {0, 1, 2};
    std::vector<std::array<uint8_t, 4>> pixels[2];
    for (const bool threaded : {false, true}) {
      drawing_context context(threaded, {}, 33);
      gl().Clear(GL_COLOR_BUFFER_BIT);
      gl().EnableClientState(GL_VERTEX_ARRAY);
      gl().VertexPointer(2, GL_FLOAT, stride, data.data());
      gl().Color4f(1, 0, 0, 1);
      gl().DrawArrays(GL_TRIANGLES, 0, 3);
      // The second draw covers the first, so the window ends up green. If the indexed draw were
      // lost, the red of the first would remain.
      gl().Color4f(0, 1, 0, 1);
      gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
      EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR)) << "stride " << stride << (threaded ? ", threaded" : "");
      pixels[threaded] = context.pixels();
    }
    EXPECT_EQ(pixels[0].front(), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "stride " << stride;
    EXPECT_EQ(pixels[1], pixels[0]) << "stride " << stride;
  }
}

}  // namespace
}  // namespace brelind
