// The entry points of GL_ARB_vertex_program and GL_ARB_fragment_program that make, bind, load and query programs.
// Their parameters are in parameter_commands.cpp.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "compiler/glsl/parse/context.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/shaders/shader_compile.h"
#include "gl/program/arb/parser.h"
#include "gl/program/arb/print.h"
#include "gl/program/arb/program_objects.h"
#include "gl/program/arb/to_nir.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/program.h"
#include "util/debug/implementation_problem.h"
#include "util/debug/log.h"
#include "util/hash/digest.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Every target other than GL_VERTEX_PROGRAM_ARB selects the fragment slot, so callers check the
// target first. The result is a reference to the slot itself, which lets bind_program replace the
// program held there.
ref<gl_program>& current_program_slot(gl_context& ctx, GLenum target) {
  return target == GL_VERTEX_PROGRAM_ARB ? ctx.program.current_vertex_program : ctx.program.current_fragment_program;
}

// Makes the program current for the target, which the caller has already matched to the program.
// The held vertices are flushed before the slot changes, because they were issued under the old
// program. The two update calls come last since they derive state from the new binding.
void bind_program(gl_context& ctx, GLenum target, gl_program& program) {
  ref<gl_program>& current = current_program_slot(ctx, target);
  flush_vertices(ctx);
  ctx.new_state |= STATE_PROGRAM;
  flag_program_constants(ctx, target);
  if (current != &program) current.reset(&program);
  update_vertex_processing_mode(ctx);
  update_valid_to_render_state(ctx);
}

// set_program_string passes its final result as `parsed`, so the failure message also appears when
// the text parsed but the driver turned the program down.
void print_program_dump(const gl_program& program, std::string_view source, bool parsed) {
  const char* kind = program.target == GL_VERTEX_PROGRAM_ARB ? "vertex" : "fragment";
  // The source is a string_view with no promise of a terminating zero, so the length goes in as
  // the precision of %.*s.
  print_message(message_stream::standard_error, "ARB_%s_program source for program %u:\n%.*s\n", kind, program.name,
                int(source.size()), source.data());
  if (!parsed) {
    print_message(message_stream::standard_error, "ARB_%s_program %u failed to compile.\n", kind, program.name);
  } else {
    print_message(message_stream::standard_error, "Vorl IR for ARB_%s_program %u:\n", kind, program.name);
    print_program_debug(program);
    print_message(message_stream::standard_error, "\n");
  }
}

// Writes the source as a test of the shader runner, when VORL_SHADER_CAPTURE_PATH names a folder.
void capture_program(gl_context& ctx, const gl_program& program, std::string_view source) {
  // Never from the environment of a privileged process, which could make it write where it should not.
  const char* folder = secure_getenv("VORL_SHADER_CAPTURE_PATH");
  if (!folder) return;
  const bool vertex = program.target == GL_VERTEX_PROGRAM_ARB;
  // With the folder /tmp/cap, vertex program 7 goes to /tmp/cap/vp-7.shader_test and fragment
  // program 7 to /tmp/cap/fp-7.shader_test. The name depends on nothing else, so loading a new
  // string into the same program overwrites its earlier capture.
  const std::string path = string_printf("%s/%cp-%u.shader_test", folder, vertex ? 'v' : 'f', program.name);
  std::FILE* file = std::fopen(path.c_str(), "w");
  // A file that cannot be opened gives a warning only; no GL error is recorded and the loaded
  // program stays as it is.
  if (!file) return gl_warning(&ctx, "Failed to open %s", path.c_str());
  const char* kind = vertex ? "vertex" : "fragment";
  std::fprintf(file, "[require]\nGL_ARB_%s_program\n\n[%s program]\n%.*s\n", kind, kind, int(source.size()),
               source.data());
  std::fclose(file);
}

// The program must be current or named; `target` has been checked to be one whose extension the context has.
void set_program_string(gl_context& ctx, gl_program& program, GLenum target, GLenum format, GLsizei length,
                        const void* string) {
  // Vertices issued so far must be drawn with the old program text, so they are flushed before
  // anything in the program changes. This comes ahead of the checks, so a call that ends in an
  // error flushes too.
  flush_vertices(ctx);
  ctx.new_state |= STATE_PROGRAM;
  if (!ctx.has(gl_extension::ARB_vertex_program) && !ctx.has(gl_extension::ARB_fragment_program))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glProgramStringARB()");
  if (format != GL_PROGRAM_FORMAT_ASCII_ARB) return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramStringARB(format)");
  // A null string is accepted only together with length 0, which goes on to the parser as an empty
  // text.
  if (length < 0 || (length > 0 && !string))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glProgramStringARB(length)");
  if (!is_available_program_target(ctx, target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramStringARB(target)");

  // The text is dumped as the application gave it, and a replacement found under its digest takes its place.
  const std::string_view given(static_cast<const char*>(string), size_t(length));
  // The digest is taken from the application's text, so a replacement is looked up by what was
  // given and not by its own contents.
  const blake3_digest digest = blake3_compute(given.data(), given.size());
  dump_shader_source(program.stage(), given, digest);
  const std::optional<std::string> replacement = read_shader_replacement(program.stage(), given, digest);
  // This is a view into either `replacement` or the application's memory, so `replacement` has to
  // live until the dump and the capture below are done.
  const std::string_view source = replacement ? std::string_view(*replacement) : given;

  // A failed parse skips translation but not the rest of the function, so the state updates, the
  // dump and the capture still run for a rejected text.
  bool loaded = parse_arb_program(ctx, target, source, program);
  if (loaded) {
    // The dot product preference is read from the vertex stage whatever the target, as the
    // translation uses it only for position-invariant programs.
    const arb_translation_options options{
        .nir_options = st_get_nir_options(*ctx.st, program.stage()),
        .frag_coord_is_sysval = ctx.consts.frag_coord_is_sysval,
        .use_dot_products = ctx.consts.compiler_options[VORL_SHADER_VERTEX].prefer_dot_products};
    // Translation is reached only after a successful parse: it has no error result and aborts the
    // process on an instruction it does not know.
    program.nir.reset(arb_program_to_nir(program, options));
    loaded = st_prepare_legacy_program(ctx, program);
    if (!loaded) gl_record_error(ctx, GL_INVALID_OPERATION, "glProgramStringARB(rejected by driver");
  }
  update_vertex_processing_mode(ctx);
  update_valid_to_render_state(ctx);
  if (ctx.shader.current_pipeline->flags & GLSL_DEBUG_DUMP) print_program_dump(program, source, loaded);
  capture_program(ctx, program, source);
}

// On null the GL error has already been recorded, so callers simply return.
gl_program* current_program(gl_context& ctx, GLenum target, const char* caller) {
  if (!is_available_program_target(ctx, target)) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
    return nullptr;
  }
  return current_program_slot(ctx, target).get();
}

}  // namespace

// Hands out names without making programs; lookup_or_create_program makes the program when a name
// is first used with a target. A count of 0 does nothing.
void glGenProgramsARB(GLsizei n, GLuint* ids) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGenPrograms");
  if (!ids) return;
  auto& table = ctx.shared->programs;
  // One lock covers both finding the free names and reserving them. Otherwise another context that
  // shares the table could be given the same names in between.
  std::lock_guard lock(table);
  const std::span<GLuint> names(ids, size_t(n));
  if (!table.gen_names(names)) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glGenPrograms");
  for (GLuint name : names) table.reserve_unlocked(name);
}

// Name 0 is skipped, so the default programs cannot be deleted. A program that is current in this
// context is first replaced by the default program of its target, and then its table entry is
// removed.
void glDeleteProgramsARB(GLsizei n, const GLuint* ids) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteProgramsNV");
  auto& table = ctx.shared->programs;
  for (GLsizei i = 0; i < n; ++i) {
    if (!ids[i]) continue;
    if (gl_program* program = table.lookup(ids[i])) {
      if (program->target != GL_VERTEX_PROGRAM_ARB && program->target != GL_FRAGMENT_PROGRAM_ARB) {
        // Returning here leaves this name and the ones after it in the table, while those before
        // it are already gone.
        report_implementation_problem("bad target in glDeleteProgramsNV");
        return;
      }
      if (current_program_slot(ctx, program->target) == program)
        bind_program(ctx, program->target, *default_program(ctx, program->target));
    }
    const ref<gl_program> deleted = table.take(ids[i]);  // a binding elsewhere keeps it alive
  }
}

GLboolean glIsProgramARB(GLuint id) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_FALSE;
  // Name 0 stands for the default programs, but the answer for it is still GL_FALSE.
  if (!id) return GL_FALSE;
  return ctx.shared->programs.lookup(id) != nullptr;
}

// Binding an unused name creates its program, with a target that stays fixed: binding the same
// name to the other target later is an error.
void glBindProgramARB(GLenum target, GLuint id) {
  gl_context& ctx = current_context();
  if (!is_available_program_target(ctx, target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glBindProgramARB(target)");
  gl_program* program = lookup_or_create_program(ctx, id, target, "glBindProgram");
  // On null the error is already recorded. Binding the name that is already current returns here,
  // which spares the flush and the state updates of bind_program.
  if (!program || id == current_program_slot(ctx, target)->name) return;
  bind_program(ctx, target, *program);
}

void glProgramStringARB(GLenum target, GLenum format, GLsizei length, const void* string) {
  gl_context& ctx = current_context();
  // This check has to come before current_program_slot, which would take an unknown target for the
  // fragment one. The checks inside set_program_string would be too late for that.
  if (!is_available_program_target(ctx, target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramStringARB(target)");
  set_program_string(ctx, *current_program_slot(ctx, target), target, format, length, string);
}

// Loads a program by name and leaves the current bindings alone. An unused name gets its program
// here, and name 0 loads into the default program of the target.
void glNamedProgramStringEXT(GLuint name, GLenum target, GLenum format, GLsizei length, const void* string) {
  gl_context& ctx = current_context();
  if (!is_available_program_target(ctx, target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramStringARB(target)");
  if (gl_program* program = lookup_or_create_program(ctx, name, target, "glNamedProgramStringEXT"))
    set_program_string(ctx, *program, target, format, length, string);
}

void glGetProgramivARB(GLenum target, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  if (gl_program* program = current_program(ctx, target, "glGetProgramivARB"))
    get_program_iv(ctx, *program, target, pname, params);
}

void glGetNamedProgramivEXT(GLuint name, GLenum target, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  // The binding query asks which program is current for the target, so `name` plays no part in it.
  if (pname == GL_PROGRAM_BINDING_ARB) return glGetProgramivARB(target, pname, params);
  if (gl_program* program = lookup_or_create_program(ctx, name, target, "glGetNamedProgramivEXT"))
    get_program_iv(ctx, *program, target, pname, params);
}

namespace {

// Copies exactly the number of bytes that GL_PROGRAM_LENGTH_ARB reports and adds no terminating
// zero, so the caller has to size the buffer by that query. An empty source still writes one zero
// byte, so the buffer needs at least one byte even when the length is 0.
void get_program_string(gl_context& ctx, const gl_program& program, GLenum pname, void* string, const char* caller) {
  if (pname != GL_PROGRAM_STRING_ARB) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", caller);
  const std::string& source = program.arb.source;
  if (source.empty())
    *static_cast<GLubyte*>(string) = 0;
  else
    std::memcpy(string, source.data(), source.size());
}

}  // namespace

void glGetProgramStringARB(GLenum target, GLenum pname, void* string) {
  gl_context& ctx = current_context();
  if (target != GL_VERTEX_PROGRAM_ARB && target != GL_FRAGMENT_PROGRAM_ARB)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramStringARB(target)");
  get_program_string(ctx, *current_program_slot(ctx, target), pname, string, "glGetProgramStringARB");
}

void glGetNamedProgramStringEXT(GLuint name, GLenum target, GLenum pname, void* string) {
  gl_context& ctx = current_context();
  if (gl_program* program = lookup_or_create_program(ctx, name, target, "glGetNamedProgramStringEXT"))
    get_program_string(ctx, *program, pname, string, "glGetNamedProgramStringEXT");
}

}  // namespace brelind
