// Indirect draws with client arrays, or with their commands in client memory: the application's thread reads the
// commands once the worker is idle and records single draws, and leaves calls that are refused as a whole to the
// executing side. Arrays and commands are overwritten straight after each call.

#include <gtest/gtest.h>

#include <cstring>

#include "threaded_context.h"

namespace brelind {
namespace {

struct arrays_command {
  GLuint count, instances, first, base_instance;
};

struct elements_command {
  GLuint count, instances, first_index;
  GLint base_vertex;
  GLuint base_instance;
};

// Four corners of the window, one triangle each, drawn additively so that a lost or repeated draw shows.
std::vector<vertex> corner_triangles() {
  std::vector<vertex> v;
  for (const float x : {-1.0f, 0.0f})
    for (const float y : {-1.0f, 0.0f}) v.insert(v.end(), {{x, y}, {x + 1, y}, {x, y + 1}});
  return v;
}

GLuint buffer_with(GLenum target, const void* data, size_t bytes) {
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(target, buffer);
  gl().BufferData(target, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
  return buffer;
}

enum class form { single, multi, count_from_buffer };

struct indirect_case {
  const char* name;
  form call;
  bool indexed;
  bool commands_in_buffer;
  GLsizei draw_count;  // the maximum of the count-from-buffer form
  GLsizei stride;
  GLintptr offset;             // into the indirect buffer
  bool expands;                // recorded as single draws, not executed directly
  GLint count_in_buffer = -1;  // in a parameter buffer; none when negative
};

void run(const indirect_case& c) {
  std::vector<vertex> vertices = corner_triangles();
  gl().Enable(GL_BLEND);
  gl().BlendFunc(GL_ONE, GL_ONE);
  gl().Color4f(0.25f, 0.125f, 0, 1);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, vertices.data());
  const GLuint indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  if (c.indexed) buffer_with(GL_ELEMENT_ARRAY_BUFFER, indices, sizeof(indices));

  // Four commands of either kind, with a word of padding after each for the strided cases.
  std::vector<GLuint> words;
  for (GLuint i = 0; i < 4; ++i) {
    if (c.indexed) {
      const elements_command command{3, 1, 3 * i, 0, 0};
      words.insert(words.end(), {command.count, command.instances, command.first_index, 0, 0});
    } else {
      words.insert(words.end(), {3, 1, 3 * i, 0});
    }
    if (c.stride) words.push_back(0xDEAD);
  }
  const void* indirect = words.data();
  if (c.commands_in_buffer) {
    buffer_with(GL_DRAW_INDIRECT_BUFFER, words.data(), words.size() * sizeof(GLuint));
    indirect = reinterpret_cast<const void*>(c.offset);
  }
  if (c.count_in_buffer >= 0) buffer_with(GL_PARAMETER_BUFFER, &c.count_in_buffer, sizeof(GLint));

  glthread_finish(current_context());  // what follows shows whether the call itself was recorded
  if (c.call == form::count_from_buffer) {
    if (c.indexed)
      gl().MultiDrawElementsIndirectCount(GL_TRIANGLES, GL_UNSIGNED_INT, indirect, 0, c.draw_count, c.stride);
    else
      gl().MultiDrawArraysIndirectCount(GL_TRIANGLES, indirect, 0, c.draw_count, c.stride);
  } else if (c.call == form::single) {
    if (c.indexed)
      gl().DrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, indirect);
    else
      gl().DrawArraysIndirect(GL_TRIANGLES, indirect);
  } else if (c.indexed) {
    gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, indirect, c.draw_count, c.stride);
  } else {
    gl().MultiDrawArraysIndirect(GL_TRIANGLES, indirect, c.draw_count, c.stride);
  }
  std::fill(words.begin(), words.end(), 0xFFFFFFFF);
  vertices.assign(vertices.size(), {7, 7});
}

TEST(indirect_expansion, gives_what_the_executing_side_gives) {
  const indirect_case cases[] = {
      {"arrays from client memory", form::single, false, false, 1, 0, 0, true},
      {"elements from client memory", form::single, true, false, 1, 0, 0, true},
      {"three arrays from client memory", form::multi, false, false, 3, 0, 0, true},
      {"strided elements from client memory", form::multi, true, false, 4, 24, 0, true},
      {"arrays from a buffer", form::multi, false, true, 4, 20, 0, true},
      {"elements from a buffer at an offset", form::multi, true, true, 2, 0, 20, true},
      {"commands beyond the buffer", form::multi, false, true, 9, 0, 0, false},
      {"an offset that is no multiple of four", form::single, false, true, 1, 0, 2, false},
      {"a stride that is no multiple of four", form::multi, false, false, 2, 6, 0, false},
      {"a count of 7 read from a buffer, at most 3", form::count_from_buffer, false, true, 3, 0, 0, true, 7},
      {"a count of 2 read from a buffer, at most 4", form::count_from_buffer, true, true, 4, 0, 0, true, 2},
      {"a negative maximum count", form::count_from_buffer, false, true, -1, 0, 0, false, 2},
      {"no parameter buffer", form::count_from_buffer, false, true, 4, 0, 0, false},
  };
  for (const indirect_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_as_direct([&](drawing_context& context) {
      run(c);
      if (glthread_state* gt = context.context.ctx.glthread.get()) EXPECT_EQ(gt->used > 0, c.expands);
    });
  }
}

}  // namespace
}  // namespace brelind
