// The save table: what each command does while a list is compiled. State commands record a node (list_commands.txt),
// a few are refused, and the rest run at once. The vertex commands are in vertex_saves.cpp.

#include <algorithm>
#include <new>

#include "gl/glapi/commands.h"
#include "gl/glapi/entry_point.h"
#include "gl/main/dlist/list_names.h"
#include "gl/main/dlist/node_ops.h"
#include "gl/main/dlist/recorded_command.h"
#include "gl/main/dlist/vertex_saves.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

#include "gl/main/dlist/list_commands.inc"

template <class Refusal, class Function>
struct refused_command;
template <class Refusal, class... Arguments>
struct refused_command<Refusal, void (*)(Arguments...)> {
  static void entry(Arguments...) { gl_record_error(current_context(), GL_INVALID_OPERATION, "%s", Refusal::message); }
};

// A command that the context lacks is refused at once, as it would be outside a list.
bool context_has(const gl_context& ctx, unsigned slot) {
  return ctx.dispatch.exec->slots()[slot] != refusing_dispatch().slots()[slot];
}

struct save_installer {
  template <auto Member, unsigned Slot, class Capture>
  void record() {
    if (context_has(ctx, Slot)) save.*Member = recorded_command<Member, Slot, Capture>::save;
  }
  template <auto Member, class Refusal>
  void refuse() {
    save.*Member = refused_command<Refusal, typename recording::member_value<decltype(Member)>::type>::entry;
  }

  gl_context& ctx;
  gl_dispatch_table& save;
};

constexpr unsigned bitmap_opcode = BRELIND_LIST_OPCODE(Bitmap);

// A recorded bitmap is refused inside an executed glBegin/glEnd under the name of the call that replays it.
template <class Command>
void replay_bitmap(gl_context& ctx, const list_unit* payload) {
  if (ctx.inside_begin_end())
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glCallList -> glBitmap inside Begin/End");
  Command::replay(ctx, payload);
}

struct ops_builder {
  template <auto Member, unsigned Opcode, class Capture>
  void record() {
    using command = recorded_command<Member, Opcode, Capture>;
    replay_fn replay = command::replay;
    if constexpr (Opcode == bitmap_opcode) replay = replay_bitmap<command>;
    ops[Opcode] = {replay, command::owns_copies ? command::destroy : nullptr};
  }
  template <auto Member, class Refusal>
  void refuse() {}

  std::array<node_ops, OPCODE_COUNT>& ops;
};

void replay_error(gl_context& ctx, const list_unit* payload) {
  const auto [error, prefix, text] = load_unaligned<recorded_error>(payload);
  gl_record_error(ctx, error, "%s%s", prefix, text);
}

constexpr unsigned shade_model_opcode = BRELIND_LIST_OPCODE(ShadeModel);
using shade_model_command = recorded_command<&gl_dispatch_table::ShadeModel, shade_model_opcode, capture_values>;

// A shade model that the list has already set is executed but not recorded again.
void save_shade_model(GLenum mode) {
  gl_context& ctx = current_context();
  if (!ctx.list.compile) return ctx.dispatch.current_exec->ShadeModel(mode);
  list_compiler& compiler = *ctx.list.compiler;
  if (compiler.inside_primitive()) return dlist_compile_error(ctx, GL_INVALID_OPERATION, "glBegin/End");
  if (ctx.list.execute) {
    const recording_pause pause(ctx);
    ctx.dispatch.current_exec->ShadeModel(mode);
  }
  if (mode == compiler.known_shade_model) return;
  // Known even when the node cannot be made, as the saves of materials keep theirs.
  compiler.known_shade_model = mode;
  shade_model_command::record_only(mode);
}

// Two commands are recorded, and executed in GL_COMPILE_AND_EXECUTE mode, as the more general command that they stand
// for, so that a list holds and replays only that one.
using blend_func_separate_command =
    recorded_command<&gl_dispatch_table::BlendFuncSeparate, BRELIND_LIST_OPCODE(BlendFuncSeparate), capture_values>;
using stencil_func_separate_command =
    recorded_command<&gl_dispatch_table::StencilFuncSeparate, BRELIND_LIST_OPCODE(StencilFuncSeparate), capture_values>;

void save_blend_func(GLenum source, GLenum destination) {
  gl_context& ctx = current_context();
  if (!ctx.list.compile) return ctx.dispatch.current_exec->BlendFunc(source, destination);
  blend_func_separate_command::save(source, destination, source, destination);
}

// A node for each face.
void save_stencil_func_separate_ati(GLenum front, GLenum back, GLint ref, GLuint mask) {
  gl_context& ctx = current_context();
  if (!ctx.list.compile) return ctx.dispatch.current_exec->StencilFuncSeparateATI(front, back, ref, mask);
  if (ctx.list.compiler->inside_primitive()) return dlist_compile_error(ctx, GL_INVALID_OPERATION, "glBegin/End");
  stencil_func_separate_command::save(GL_FRONT, front, ref, mask);
  stencil_func_separate_command::save(GL_BACK, back, ref, mask);
}

std::array<node_ops, OPCODE_COUNT> build_node_ops() {
  std::array<node_ops, OPCODE_COUNT> ops{};
  ops_builder builder{ops};
  visit_list_commands(builder);
  add_vertex_node_ops(ops);
  ops[OPCODE_ERROR] = {replay_error};
  return ops;
}

}  // namespace

const std::array<node_ops, OPCODE_COUNT>& list_node_ops() {
  static const std::array<node_ops, OPCODE_COUNT> ops = build_node_ops();
  return ops;
}

void install_save_functions(gl_context& ctx) {
  // Immediate mode leaves these two to display lists. They may be called between glBegin and glEnd.
  for (gl_dispatch_table* table : {ctx.dispatch.exec.get(), ctx.dispatch.begin_end.get()}) {
    table->CallList = exec_call_list;
    table->CallLists = exec_call_lists;
  }
  gl_dispatch_table& save = *ctx.dispatch.save;
  save = *ctx.dispatch.exec;
  save_installer installer{ctx, save};
  visit_list_commands(installer);
  if (save.ShadeModel != ctx.dispatch.exec->ShadeModel) save.ShadeModel = save_shade_model;
  if (context_has(ctx, BRELIND_LIST_OPCODE(BlendFunc)) &&
      save.BlendFuncSeparate != ctx.dispatch.exec->BlendFuncSeparate)
    save.BlendFunc = save_blend_func;
  if (context_has(ctx, BRELIND_LIST_OPCODE(StencilFuncSeparateATI)) &&
      save.StencilFuncSeparate != ctx.dispatch.exec->StencilFuncSeparate)
    save.StencilFuncSeparateATI = save_stencil_func_separate_ati;
  install_vertex_saves(save);
  list_node_ops();
}

}  // namespace brelind
