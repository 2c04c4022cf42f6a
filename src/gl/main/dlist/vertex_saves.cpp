// Saves of the vertex commands. The vertices of glBegin/glEnd, of glRect and of the array draws go into the list's
// vertex store, which compiles them into vertex lists; where it cannot take them they are kept as attribute nodes
// between glBegin and glEnd nodes.

#include "gl/main/dlist/vertex_saves.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "gl/main/context/derived_state.h"
#include "gl/main/dlist/list_names.h"
#include "gl/main/dlist/recorded_command.h"
#include "gl/main/dlist/save_store.h"
#include "gl/main/draw/array_element.h"
#include "gl/main/draw/submission.h"
#include "gl/main/state/light_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/records/state/light.h"
#include "gl/vbo/attrib_commands.h"
#include "gl/vbo/current_values.h"
#include "gl/vbo/immediate.h"
#include "gl/vbo/material.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

list_compiler& compiler_of(gl_context& ctx) { return *ctx.list.compiler; }

template <class T>
list_unit* append(gl_context& ctx, unsigned opcode, const T& payload) {
  list_unit* const node = compiler_of(ctx).alloc(ctx, opcode, sizeof payload);
  if (node) store_unaligned(payload_of(node), payload);
  return node;
}

// The store of the vertices of an open glBegin, if they go there.
vbo_save_context* open_store_of(gl_context& ctx) {
  vbo_save_context* store = compiler_of(ctx).store.get();
  return store && store->is_open() ? store : nullptr;
}

// Attribute nodes: an attribute number, its format, and the words of its value.
struct attrib_header {
  uint8_t attrib;
  // Given by a generic attribute command, whose meaning for attribute 0 depends on whether a primitive is open.
  bool by_generic_command;
  attrib_format format;
};
static_assert(sizeof(attrib_header) == sizeof(list_unit) && VBO_ATTRIB_MAX <= UINT8_MAX);

}  // namespace

void emit_attrib(gl_context& ctx, unsigned attrib, attrib_format format, const void* words) {
  const gl_dispatch_table& exec = *ctx.dispatch.current_exec;
  const unsigned generic = attrib == VERT_ATTRIB_POS ? 0 : attrib - VERT_ATTRIB_GENERIC0;
  const unsigned n = format.components() - 1;
  switch (format.type) {
    case attrib_type::float32: {
      static constexpr std::array emitters{&gl_dispatch_table::VertexAttrib1fvNV, &gl_dispatch_table::VertexAttrib2fvNV,
                                           &gl_dispatch_table::VertexAttrib3fvNV,
                                           &gl_dispatch_table::VertexAttrib4fvNV};
      return (exec.*emitters[n])(attrib, static_cast<const GLfloat*>(words));
    }
    case attrib_type::int32: {
      static constexpr std::array emitters{&gl_dispatch_table::VertexAttribI1iv, &gl_dispatch_table::VertexAttribI2iv,
                                           &gl_dispatch_table::VertexAttribI3iv, &gl_dispatch_table::VertexAttribI4iv};
      return (exec.*emitters[n])(generic, static_cast<const GLint*>(words));
    }
    case attrib_type::uint32: {
      static constexpr std::array emitters{&gl_dispatch_table::VertexAttribI1uiv, &gl_dispatch_table::VertexAttribI2uiv,
                                           &gl_dispatch_table::VertexAttribI3uiv,
                                           &gl_dispatch_table::VertexAttribI4uiv};
      return (exec.*emitters[n])(generic, static_cast<const GLuint*>(words));
    }
    case attrib_type::float64: {
      static constexpr std::array emitters{&gl_dispatch_table::VertexAttribL1dv, &gl_dispatch_table::VertexAttribL2dv,
                                           &gl_dispatch_table::VertexAttribL3dv, &gl_dispatch_table::VertexAttribL4dv};
      return (exec.*emitters[n])(generic, static_cast<const GLdouble*>(words));
    }
    case attrib_type::uint64: return exec.VertexAttribL1ui64vARB(generic, static_cast<const GLuint64EXT*>(words));
  }
}

namespace {

// The float commands that set an attribute by our own numbers never make a vertex of generic attribute 0.
void emit_generic_attrib(gl_context& ctx, unsigned attrib, attrib_format format, const void* words) {
  if (format.type != attrib_type::float32) return emit_attrib(ctx, attrib, format, words);
  static constexpr std::array emitters{&gl_dispatch_table::VertexAttrib1fv, &gl_dispatch_table::VertexAttrib2fv,
                                       &gl_dispatch_table::VertexAttrib3fv, &gl_dispatch_table::VertexAttrib4fv};
  (ctx.dispatch.current_exec->*emitters[format.components() - 1])(attrib - VERT_ATTRIB_GENERIC0,
                                                                  static_cast<const GLfloat*>(words));
}

void replay_attrib(gl_context& ctx, const list_unit* payload) {
  const auto header = std::bit_cast<attrib_header>(payload[0]);
  // Copied out, as the entry points may read 8-byte components.
  alignas(sizeof(uint64_t)) attrib_words words;
  std::copy_n(payload + 1, header.format.words, words.begin());
  if (header.by_generic_command)
    emit_generic_attrib(ctx, header.attrib, header.format, words.data());
  else
    emit_attrib(ctx, header.attrib, header.format, words.data());
}

void append_vertex_list(gl_context& ctx, std::unique_ptr<vertex_list> vertices);

// Made when first needed; null when memory has run out.
vbo_save_context* store_of(gl_context& ctx) {
  list_compiler& compiler = compiler_of(ctx);
  if (!compiler.store) {
    compiler.store.reset(new (std::nothrow) vbo_save_context(ctx, append_vertex_list));
    if (compiler.store) compiler.store->set_limit(ctx.consts.list_vertex_store_size);
  }
  return compiler.store.get();
}

void save_attrib(gl_context& ctx, unsigned attrib, attrib_format format, const void* words,
                 bool by_generic_command = false) {
  const size_t bytes = format.words * sizeof(attrib_word);
  if (list_unit* node = compiler_of(ctx).alloc(ctx, OPCODE_ATTRIB, sizeof(attrib_header) + bytes)) {
    payload_of(node)[0] = std::bit_cast<list_unit>(attrib_header{uint8_t(attrib), by_generic_command, format});
    std::memcpy(payload_of(node) + 1, words, bytes);
  }
  // After the node, whose allocation compiles the stored vertices and makes their values the list's. A node that
  // could not be made still leaves the value the application gave, which later vertices that lack it take.
  vbo_save_context* const store = store_of(ctx);
  if (store && attrib != VERT_ATTRIB_POS) store->note_list_value(attrib, attrib_value(format, words));
  if (!ctx.list.execute) return;
  if (by_generic_command)
    emit_generic_attrib(ctx, attrib, format, words);
  else
    emit_attrib(ctx, attrib, format, words);
}

// The vertex saves are also reached from commands that run while a list is compiled, such as a replayed
// glEvalMesh, and from the commands that a save executes. Then they only execute.
bool recording(const gl_context& ctx) { return ctx.list.compile; }

// The attribute commands record what they would store.
struct saving_sink {
  template <class T, size_t N>
  static void set(gl_context& ctx, unsigned attrib, const std::array<T, N>& value) {
    if (!recording(ctx)) return emit_attrib(ctx, attrib, attrib_format_of<T, N>, value.data());
    if (vbo_save_context* store = open_store_of(ctx)) {
      store->store(attrib, value);
      if (ctx.list.execute) emit_attrib(ctx, attrib, attrib_format_of<T, N>, value.data());
      return;
    }
    save_attrib(ctx, attrib, attrib_format_of<T, N>, value.data());
  }
  template <class T, size_t N>
  static void emit(gl_context& ctx, const std::array<T, N>& position) {
    set(ctx, VERT_ATTRIB_POS, position);
  }
  // Outside a recorded glBegin, where the list may yet be called between glBegin and glEnd.
  template <class T, size_t N>
  static void set_generic_zero(gl_context& ctx, const std::array<T, N>& value) {
    if (!recording(ctx)) return emit_generic_attrib(ctx, VERT_ATTRIB_GENERIC0, attrib_format_of<T, N>, value.data());
    save_attrib(ctx, VERT_ATTRIB_GENERIC0, attrib_format_of<T, N>, value.data(), true);
  }
  static bool inside_primitive(gl_context& ctx) { return compiler_of(ctx).inside_primitive(); }
  // Between glBegin and glEnd the index is an error of the list; outside them, an error of the call.
  static void refuse_index(gl_context& ctx, const char* name) {
    if (recording(ctx) && open_store_of(ctx)) return dlist_compile_error(ctx, GL_INVALID_VALUE, name, "_save_");
    gl_record_error(ctx, GL_INVALID_VALUE, "save_%s", name);
  }
  static void refuse_type(gl_context& ctx, const char* name) {
    gl_record_error(ctx, GL_INVALID_ENUM, "gl%s(type)", name);
  }
};

// A glBegin that the store cannot take is kept as a node.
struct begin_payload {
  GLenum mode;
};

void append_vertex_list(gl_context& ctx, std::unique_ptr<vertex_list> vertices) {
  if (!append(ctx, OPCODE_VERTICES, vertices.get())) return;
  // Materials given between glBegin and glEnd, or colours that GL_COLOR_MATERIAL follows, change what the list set.
  if (vertices->layout.attribs & (bit64(VERT_ATTRIB_COLOR0) | VBO_BIT_MATERIALS))
    compiler_of(ctx).active_material_size.fill(0);
  compiler_of(ctx).vertex_lists.push_back(vertices.release());
}

// Opens a primitive of the list, of vertices given one by one or, with `arrays`, read by an array draw.
bool mode_supported(const gl_context& ctx, GLenum mode) {
  return mode < VORL_PRIM_COUNT && ctx.supported_prim_modes >> mode & 1;
}

void begin_list_primitive(gl_context& ctx, GLenum mode, std::optional<uint32_t> arrays) {
  list_compiler& compiler = compiler_of(ctx);
  // Inside the store's primitive, or one that is kept as nodes, whatever the mode.
  if (compiler.inside_primitive())
    return dlist_compile_error(ctx, GL_INVALID_OPERATION,
                               open_store_of(ctx) ? "Recursive glBegin" : "recursive glBegin");
  if (!mode_supported(ctx, mode)) return dlist_compile_error(ctx, GL_INVALID_ENUM, "glBegin(mode)");
  try {
    vbo_save_context* const store = store_of(ctx);
    if (!store) throw std::bad_alloc();
    store->begin_primitive(vorl_prim(mode), arrays);
  } catch (const std::bad_alloc&) {
    append(ctx, OPCODE_BEGIN, begin_payload{mode});
  }
  compiler.primitive = mode;
  if (ctx.list.execute) ctx.dispatch.current_exec->Begin(mode);
}

void save_begin(GLenum mode) {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return ctx.dispatch.current_exec->Begin(mode);
  begin_list_primitive(ctx, mode, std::nullopt);
}

void save_end() {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return ctx.dispatch.current_exec->End();
  list_compiler& compiler = compiler_of(ctx);
  if (vbo_save_context* store = open_store_of(ctx))
    store->end_primitive();
  else
    compiler.alloc(ctx, OPCODE_END, 0);
  compiler.primitive = SAVE_PRIM_NONE;
  if (ctx.list.execute) ctx.dispatch.current_exec->End();
}

// Inside a glBegin of the vertex store it restarts the store's primitive; a list that begins with it may be called
// inside glBegin/glEnd.
void save_primitive_restart() {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return ctx.dispatch.current_exec->PrimitiveRestartNV();
  if (vbo_save_context* store = open_store_of(ctx)) {
    store->restart_primitive();
  } else {
    if (compiler_of(ctx).primitive == SAVE_PRIM_NONE)
      return dlist_compile_error(ctx, GL_INVALID_OPERATION, "glPrimitiveRestartNV called outside glBegin/End");
    compiler_of(ctx).alloc(ctx, OPCODE_PRIMITIVE_RESTART, 0);
  }
  if (ctx.list.execute) ctx.dispatch.current_exec->PrimitiveRestartNV();
}

// What the list knew of the state before a call is unknown after it.
void forget_after_call(gl_context& ctx) {
  list_compiler& compiler = compiler_of(ctx);
  compiler.primitive = SAVE_PRIM_UNKNOWN;
  compiler.forget_set_state();
  if (compiler.store) compiler.store->forget_list_values();
}

void save_call_list(GLuint list) {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return exec_call_list(list);
  append(ctx, OPCODE_CALL_LIST, list);
  forget_after_call(ctx);
  if (ctx.list.execute) exec_call_list(list);
}

void save_call_lists(GLsizei n, GLenum type, const void* lists) {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return exec_call_lists(n, type, lists);
  const unsigned size = list_name_size(type);
  array_capture names = size ? dlist_array_capture(ctx, lists, n, size, false, "glCallLists") : array_capture{};
  if (!names.failed) {
    if (list_unit* node = compiler_of(ctx).alloc(ctx, OPCODE_CALL_LISTS, sizeof(recorded_call_lists)))
      store_unaligned(payload_of(node), recorded_call_lists{n, type, names.copy.release()});
  }
  forget_after_call(ctx);
  if (ctx.list.execute) exec_call_lists(n, type, lists);
}

void destroy_call_lists(list_unit* payload) {
  const owned_bytes names(static_cast<uint8_t*>(load_unaligned<recorded_call_lists>(payload).lists));
}

void replay_begin(gl_context& ctx, const list_unit* payload) {
  ctx.dispatch.current_exec->Begin(load_unaligned<begin_payload>(payload).mode);
}

void replay_vertices(gl_context& ctx, const list_unit* payload) {
  replay_vertex_list(ctx, *load_unaligned<const vertex_list*>(payload));
}

void destroy_vertices(list_unit* payload) {
  const std::unique_ptr<vertex_list> list(load_unaligned<vertex_list*>(payload));
}
void replay_end(gl_context& ctx, const list_unit*) { ctx.dispatch.current_exec->End(); }
void replay_primitive_restart(gl_context& ctx, const list_unit*) { ctx.dispatch.current_exec->PrimitiveRestartNV(); }

// Materials may be given between glBegin and glEnd.
struct capture_material : capture_values {
  static std::array<int64_t, 3> counts(GLenum, GLenum pname, const GLfloat*) {
    return {0, 0, std::max(1u, material_value_count(pname))};
  }
};
using material_command =
    recorded_command<&gl_dispatch_table::Materialfv, OPCODE_MATERIAL, capture_material, inside_begin_end::recorded>;

// Outside glBegin/glEnd a material call is recorded only when it changes a value that the list has not already set.
void save_material(GLenum face, GLenum pname, const GLfloat* params) {
  gl_context& ctx = current_context();
  if (!ctx.list.compile) return material_command::save(face, pname, params);
  list_compiler& compiler = compiler_of(ctx);
  if (face != GL_FRONT && face != GL_BACK && face != GL_FRONT_AND_BACK)
    return dlist_compile_error(ctx, GL_INVALID_ENUM, "glMaterial(face)");
  const unsigned count = material_value_count(pname);
  if (!count) return dlist_compile_error(ctx, GL_INVALID_ENUM, "glMaterial(pname)");
  // Strict comparisons, which a NaN passes.
  if (pname == GL_SHININESS && (params[0] < 0 || params[0] > ctx.consts.max_shininess))
    return dlist_compile_error(ctx, GL_INVALID_VALUE, "glMaterial(shininess)");
  if (compiler.inside_primitive()) {
    compiler.active_material_size.fill(0);
    return material_command::save(face, pname, params);
  }
  if (ctx.list.execute) {
    const recording_pause pause(ctx);
    ctx.dispatch.current_exec->Materialfv(face, pname, params);
  }
  uint32_t changed = material_face_bits(ctx, face, pname, MAT_BITS_ALL, "glMaterial(pname)");
  for (const unsigned attrib : set_bits(changed)) {
    std::array<float, 4>& known = compiler.current_material[attrib];
    if (compiler.active_material_size[attrib] == count &&
        std::memcmp(known.data(), params, count * sizeof(float)) == 0) {
      changed &= ~(1u << attrib);
      continue;
    }
    compiler.active_material_size[attrib] = uint8_t(count);
    std::copy_n(params, count, known.begin());
  }
  if (changed) material_command::record_only(face, pname, params);
}

// The evaluator commands record their single-precision forms.
using eval_coord1 =
    recorded_command<&gl_dispatch_table::EvalCoord1f, OPCODE_EVAL_COORD1, capture_values, inside_begin_end::recorded>;
using eval_coord2 =
    recorded_command<&gl_dispatch_table::EvalCoord2f, OPCODE_EVAL_COORD2, capture_values, inside_begin_end::recorded>;
using eval_point1 =
    recorded_command<&gl_dispatch_table::EvalPoint1, OPCODE_EVAL_POINT1, capture_values, inside_begin_end::recorded>;
using eval_point2 =
    recorded_command<&gl_dispatch_table::EvalPoint2, OPCODE_EVAL_POINT2, capture_values, inside_begin_end::recorded>;

void install_eval_saves(gl_dispatch_table& table) {
  table.EvalCoord1f = eval_coord1::save;
  table.EvalCoord1d = [](GLdouble u) { eval_coord1::save(GLfloat(u)); };
  table.EvalCoord1fv = [](const GLfloat* u) { eval_coord1::save(u[0]); };
  table.EvalCoord1dv = [](const GLdouble* u) { eval_coord1::save(GLfloat(u[0])); };
  table.EvalCoord2f = eval_coord2::save;
  table.EvalCoord2d = [](GLdouble u, GLdouble v) { eval_coord2::save(GLfloat(u), GLfloat(v)); };
  table.EvalCoord2fv = [](const GLfloat* uv) { eval_coord2::save(uv[0], uv[1]); };
  table.EvalCoord2dv = [](const GLdouble* uv) { eval_coord2::save(GLfloat(uv[0]), GLfloat(uv[1])); };
  table.EvalPoint1 = eval_point1::save;
  table.EvalPoint2 = eval_point2::save;
}

// glRect is a quad of the list.
template <class T>
void save_rect(T x1, T y1, T x2, T y2) {
  gl_context& ctx = current_context();
  if (compiler_of(ctx).inside_primitive()) return dlist_compile_error(ctx, GL_INVALID_OPERATION, "glBegin/End");
  save_begin(GL_QUADS);
  for (const auto [x, y] : {std::pair{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}})
    saving_sink::emit(ctx, std::array{float(x), float(y)});
  save_end();
}

template <class T>
void save_rect_of_corners(const T* first, const T* second) {
  save_rect(first[0], first[1], second[0], second[1]);
}

void install_rect_saves(gl_dispatch_table& table) {
  // The executing glRectd would issue its glBegin through this table and then, seeing no executed primitive open in
  // GL_COMPILE mode, stop there.
  table.Rectd = save_rect<GLdouble>;
  table.Rectf = save_rect<GLfloat>;
  table.Recti = save_rect<GLint>;
  table.Rects = save_rect<GLshort>;
  table.Rectdv = save_rect_of_corners<GLdouble>;
  table.Rectfv = save_rect_of_corners<GLfloat>;
  table.Rectiv = save_rect_of_corners<GLint>;
  table.Rectsv = save_rect_of_corners<GLshort>;
}

// The array draws compile the elements that they would draw, read now from the arrays and the element buffer.
class draw_compiler {
 public:
  // Execution waits until the draw has been compiled: its vertices, given one by one, would make the values of
  // the last one current, which the draw itself leaves alone.
  explicit draw_compiler(gl_context& ctx)
      : ctx_(ctx), vao_(*ctx.array.current_vao), execute_(std::exchange(ctx.list.execute, false)) {
    map_vao_buffers(ctx_, vao_, GL_MAP_READ_BIT);
  }
  draw_compiler(const draw_compiler&) = delete;
  ~draw_compiler() {
    unmap_vao_buffers(ctx_, vao_);
    ctx_.list.execute = execute_;
  }

  // Whether the draw is to be executed, as the application gave it, once it has compiled.
  bool executes() const { return execute_; }

  // False when the mode is refused.
  bool arrays(GLenum mode, GLint first, GLsizei count) {
    return primitive(mode, [&] {
      for (GLsizei i = 0; i < count; ++i) array_element_emit(ctx_, first + i);
    });
  }

  // Null when the indices lie outside the element buffer, or there are none to read.
  const uint8_t* index_source(GLsizei count, GLenum type, const void* indices) const {
    const uint8_t* source = static_cast<const uint8_t*>(indices);
    if (gl_buffer_object* buffer = vao_.element_buffer.get()) {
      const buffer_mapping& mapping = buffer->mappings[MAP_INTERNAL];
      if (!mapping.pointer || !range_fits(intptr_t(indices), int64_t{count} * index_size(type), mapping.length))
        return nullptr;
      source = static_cast<const uint8_t*>(mapping.pointer) + intptr_t(indices);
    }
    return source;
  }
  bool indices_fit(GLsizei count, GLenum type, const void* indices) const {
    return count == 0 || index_source(count, type, indices);
  }

  // False when the indices lie outside the element buffer, or the mode is refused.
  bool elements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base_vertex) {
    const unsigned size = index_size(type);
    const uint8_t* source = index_source(count, type, indices);
    if (!source && count) return false;
    return primitive(mode, [&] {
      for (GLsizei i = 0; i < count; ++i) {
        const GLuint index = size == 1   ? source[i]
                             : size == 2 ? load_unaligned<GLushort>(source + 2 * i)
                                         : load_unaligned<GLuint>(source + 4 * i);
        if (restarts(index, size))
          ctx_.dispatch.current->PrimitiveRestartNV();
        else
          array_element_emit(ctx_, GLint(index) + base_vertex);
      }
    });
  }

 private:
  static unsigned index_size(GLenum type) { return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4; }

  bool primitive(GLenum mode, auto emit) {
    begin_list_primitive(ctx_, mode, vao_.enabled);
    if (!compiler_of(ctx_).inside_primitive()) return false;
    emit();
    save_end();
    return true;
  }

  bool restarts(GLuint index, unsigned size) const {
    const unsigned size_log2 = std::countr_zero(size);
    return ctx_.array.restart_applies[size_log2] && index == ctx_.array.restart_value[size_log2];
  }

  gl_context& ctx_;
  gl_vertex_array_object& vao_;
  const bool execute_;
};

// Compiles a draw, which `compile` tells has compiled; in GL_COMPILE_AND_EXECUTE mode it is then executed as given.
template <auto command, class... Args>
void compile_draw(gl_context& ctx, auto compile, Args... args) {
  bool compiled = false, execute = false;
  {
    draw_compiler compiler(ctx);
    compiled = compile(compiler);
    execute = compiler.executes();
  }
  if (!compiled || !execute) return;
  const recording_pause pause(ctx);
  (ctx.dispatch.current_exec->*command)(args...);
}

// The texts of a draw's refusals, in the order of its checks; a null text, a check that the draw does not make.
struct draw_texts {
  const char* mode;
  const char* count;
  const char* type = nullptr;
  const char* range = nullptr;
  bool range_first = false;  // the range is checked before the draw's own checks, as glDrawElements makes them
};

constexpr draw_texts arrays_texts{"glDrawArrays(mode)", "glDrawArrays(count<0)"};
constexpr draw_texts multi_arrays_texts{"glMultiDrawArrays(mode)", "glMultiDrawArrays(primcount<0)"};
constexpr draw_texts elements_texts{"glDrawElements(mode)", "glDrawElements(count<0)", "glDrawElements(type)"};
constexpr draw_texts range_texts{"glDrawRangeElements(mode)", "glDrawRangeElements(count<0)",
                                 "glDrawRangeElements(type)", "glDrawRangeElements(end < start)"};
constexpr draw_texts range_base_vertex_texts{elements_texts.mode, elements_texts.count, elements_texts.type,
                                             "glDrawRangeElementsBaseVertex(end < start)", true};

// The checks of the executing draws that a list would otherwise only meet at replay.
bool draw_may_compile(gl_context& ctx, GLenum mode, GLsizei count, GLenum type, const draw_texts& texts) {
  const auto refuse = [&](GLenum error, const char* text) { return dlist_compile_error(ctx, error, text), false; };
  if (compiler_of(ctx).inside_primitive()) return refuse(GL_INVALID_OPERATION, "glBegin/End");
  if (!mode_supported(ctx, mode)) return refuse(GL_INVALID_ENUM, texts.mode);
  if (count < 0) return refuse(GL_INVALID_VALUE, texts.count);
  if (texts.type && type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
    return refuse(GL_INVALID_ENUM, texts.type);
  return true;
}

void save_draw_arrays(GLenum mode, GLint first, GLsizei count) {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return ctx.dispatch.current_exec->DrawArrays(mode, first, count);
  if (!draw_may_compile(ctx, mode, count, GL_NONE, arrays_texts)) return;
  if (first < 0) return dlist_compile_error(ctx, GL_INVALID_VALUE, "glDrawArrays(first<0)");
  compile_draw<&gl_dispatch_table::DrawArrays>(
      ctx, [&](draw_compiler& compiler) { return compiler.arrays(mode, first, count); }, mode, first, count);
}

void save_multi_draw_arrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei draws) {
  gl_context& ctx = current_context();
  if (!recording(ctx)) return ctx.dispatch.current_exec->MultiDrawArrays(mode, first, count, draws);
  if (!draw_may_compile(ctx, mode, draws, GL_NONE, multi_arrays_texts)) return;
  for (GLsizei draw = 0; draw < draws; ++draw) {
    if (count[draw] < 0) return dlist_compile_error(ctx, GL_INVALID_VALUE, "glMultiDrawArrays(count[i]<0)");
    if (first[draw] < 0) return dlist_compile_error(ctx, GL_INVALID_VALUE, "glMultiDrawArrays(first[i]<0)");
  }
  const auto compile = [&](draw_compiler& compiler) {
    bool compiled = true;
    for (GLsizei draw = 0; draw < draws; ++draw) compiled &= compiler.arrays(mode, first[draw], count[draw]);
    return compiled;
  };
  compile_draw<&gl_dispatch_table::MultiDrawArrays>(ctx, compile, mode, first, count, draws);
}

void compile_elements(gl_context& ctx, const draw_texts& texts, bool reversed_range, GLenum mode, GLsizei count,
                      GLenum type, const void* indices, GLint base_vertex) {
  if (texts.range_first && reversed_range) return dlist_compile_error(ctx, GL_INVALID_VALUE, texts.range);
  if (!draw_may_compile(ctx, mode, count, type, texts)) return;
  if (reversed_range) return dlist_compile_error(ctx, GL_INVALID_VALUE, texts.range);
  const auto compile = [&](draw_compiler& compiler) {
    if (compiler.indices_fit(count, type, indices)) return compiler.elements(mode, count, type, indices, base_vertex);
    dlist_compile_error(ctx, GL_INVALID_OPERATION, "glDrawElements(indices outside the element buffer)");
    return false;
  };
  compile_draw<&gl_dispatch_table::DrawElementsBaseVertex>(ctx, compile, mode, count, type, indices, base_vertex);
}

void save_elements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base_vertex) {
  gl_context& ctx = current_context();
  if (!recording(ctx))
    return ctx.dispatch.current_exec->DrawElementsBaseVertex(mode, count, type, indices, base_vertex);
  compile_elements(ctx, elements_texts, false, mode, count, type, indices, base_vertex);
}

template <const draw_texts& texts>
void save_range_elements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices,
                         GLint base_vertex) {
  gl_context& ctx = current_context();
  if (!recording(ctx))
    return ctx.dispatch.current_exec->DrawRangeElementsBaseVertex(mode, start, end, count, type, indices, base_vertex);
  compile_elements(ctx, texts, end < start, mode, count, type, indices, base_vertex);
}

void save_multi_draw_elements(GLenum mode, const GLsizei* count, GLenum type, const void* const* indices, GLsizei draws,
                              const GLint* base_vertex) {
  gl_context& ctx = current_context();
  if (!recording(ctx))
    return ctx.dispatch.current_exec->MultiDrawElementsBaseVertex(mode, count, type, indices, draws, base_vertex);
  // Each draw that has elements is compiled as a glDrawElements of its own, which makes the checks and reports its
  // own refusals; draws of no elements, or of a negative count, are left out.
  for (GLsizei draw = 0; draw < draws; ++draw)
    if (count[draw] > 0)
      compile_elements(ctx, elements_texts, false, mode, count[draw], type, indices[draw],
                       base_vertex ? base_vertex[draw] : 0);
}

void install_draw_saves(gl_dispatch_table& table) {
  table.DrawArrays = save_draw_arrays;
  table.MultiDrawArrays = save_multi_draw_arrays;
  table.DrawElements = [](GLenum mode, GLsizei count, GLenum type, const void* indices) {
    save_elements(mode, count, type, indices, 0);
  };
  table.DrawElementsBaseVertex = save_elements;
  table.DrawRangeElements = [](GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
    save_range_elements<range_texts>(mode, start, end, count, type, indices, 0);
  };
  table.DrawRangeElementsBaseVertex = save_range_elements<range_base_vertex_texts>;
  table.MultiDrawElements = [](GLenum mode, const GLsizei* count, GLenum type, const void* const* indices,
                               GLsizei draws) {
    gl_context& ctx = current_context();
    if (!recording(ctx)) return ctx.dispatch.current_exec->MultiDrawElements(mode, count, type, indices, draws);
    save_multi_draw_elements(mode, count, type, indices, draws, nullptr);
  };
  table.MultiDrawElementsBaseVertex = save_multi_draw_elements;
}

}  // namespace

void install_vertex_saves(gl_dispatch_table& save) {
  attrib_commands<saving_sink>::install_all(save);
  install_material_commands<save_material>(save);
  install_eval_saves(save);
  install_rect_saves(save);
  install_draw_saves(save);
  save.Begin = save_begin;
  save.End = save_end;
  save.CallList = save_call_list;
  save.CallLists = save_call_lists;
  save.PrimitiveRestartNV = save_primitive_restart;
}

void add_vertex_node_ops(std::array<node_ops, OPCODE_COUNT>& ops) {
  ops[OPCODE_MATERIAL] = {material_command::replay, material_command::destroy};
  ops[OPCODE_EVAL_COORD1] = {eval_coord1::replay};
  ops[OPCODE_EVAL_COORD2] = {eval_coord2::replay};
  ops[OPCODE_EVAL_POINT1] = {eval_point1::replay};
  ops[OPCODE_EVAL_POINT2] = {eval_point2::replay};
  ops[OPCODE_ATTRIB] = {replay_attrib};
  ops[OPCODE_BEGIN] = {replay_begin};
  ops[OPCODE_END] = {replay_end};
  ops[OPCODE_VERTICES] = {replay_vertices, destroy_vertices};
  ops[OPCODE_PRIMITIVE_RESTART] = {replay_primitive_restart};
  ops[OPCODE_CALL_LISTS] = {nullptr, destroy_call_lists};
}

}  // namespace brelind
