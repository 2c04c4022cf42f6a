/*
 * Turns the source of one shader into serialised NIR stored in the shader object, or leaves the
 * work to the linker when the disk cache already knows the text. A compilation object carries one
 * attempt: run() tries to defer, preprocesses, and hands over to compile(), which translates,
 * lowers, records the outcome and converts to NIR. The parse state is shared by these steps and
 * gathers errors, so each step checks it before going on. Memory is released between the stages in
 * a fixed order, and running out of it unwinds to glsl_compile_shader, which marks the shader as
 * failed.
 */
#include "compiler/glsl/compile_shader.h"

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/hir/ast_to_hir.h"
#include "compiler/glsl/ir/print.h"
#include "compiler/glsl/ir/validate.h"
#include "compiler/glsl/parse/parse.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/parse/shader_layout.h"
#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/glsl/passes/pipeline.h"
#include "compiler/nir/core/serialize.h"
#include "util/byte_stream.h"
#include "util/cache/disk_cache.h"
#include "util/debug/log.h"
#include "util/memory/heap_trim.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Compared with the current text_, so once the preprocessor has run it is the expanded length that
// counts.
constexpr size_t long_source_bytes = 1 << 20;

void log_text(const std::string& text) { std::fputs(text.c_str(), log_get_file()); }

void print_syntax_tree(const glsl_parse_state& state) {
  std::string text;
  for (const ast_node* node : state.top_level) node->print(text);
  std::fputs((text + "\n\n").c_str(), stdout);
}

class compilation {
 public:
  // The members are initialised in the order of their declaration: from_fallback_ comes first
  // because text_ and digest_ depend on it, and has_include_ comes after the text that it
  // searches. A shader without a source compiles as an empty text.
  compilation(const glsl_context& ctx, shader_object& shader, const glsl_compile_options& options)
      : ctx_(ctx),
        shader_(shader),
        options_(options),
        from_fallback_(options.force_recompile && shader.fallback_source),
        text_(from_fallback_ ? *shader.fallback_source : shader.source.value_or("")),
        digest_(from_fallback_ ? shader.fallback_source_blake3 : shader.source_blake3),
        has_include_(text_.find("#include") != text_.npos) {}

  ~compilation();
  compilation(const compilation&) = delete;
  compilation& operator=(const compilation&) = delete;

  void run();

 private:
  // A long source frees enough at each stage for the pages to be worth handing back; a short one does not.
  void return_freed_memory() const {
    if (text_.size() >= long_source_bytes) heap_return_free_pages();
  }

  bool defer_to_link();
  void keep_fallback_source();
  void compile(glsl_parse_state& state);
  void store_results(glsl_parse_state& state);
  void dump(const glsl_parse_state& state, const ir_list& instructions) const;
  void note_cache_event(const char* event) const;

  const glsl_context& ctx_;
  shader_object& shader_;
  const glsl_compile_options& options_;
  const bool from_fallback_;
  // Replaced by the preprocessed text in run(), whereas digest_ and has_include_ keep describing
  // the text as it was before.
  std::string text_;
  const blake3_digest digest_;
  const bool has_include_;
};

void compilation::note_cache_event(const char* event) const {
  if (ctx_.debug_flags & GLSL_DEBUG_CACHE_INFO)
    print_message(message_stream::standard_error, "%s: %s\n", event, sha1_format_hex(shader_.disk_cache_sha1).c_str());
}

// The named strings may change before the linker asks for a forced compile, so their expansion is kept.
void compilation::keep_fallback_source() {
  // A forced compile may be reading the fallback source, so it leaves it as it is.
  if (options_.force_recompile) return;
  // Without includes the shader's own source is enough to compile again, and the reset drops an
  // expansion that an earlier source may have left.
  shader_.fallback_source = has_include_ ? std::optional(text_) : std::nullopt;
  shader_.fallback_source_blake3 = digest_;
}

// A text that is known to compile need not be compiled until a link misses the cache.
bool compilation::defer_to_link() {
  // A forced compile has to produce NIR, which deferring would not do.
  if (options_.force_recompile || !ctx_.cache) return false;
  // Whether a text compiles also depends on its stage and on the context.
  const std::string identity = string_printf("%d %d %d %u\n", shader_.stage, int(ctx_.extensions.api),
                                             ctx_.extensions.version, ctx_.constants.glsl_version) +
                               text_;
  // The key is stored in the shader even when the lookup below misses, because compile() marks the
  // same key once the text has compiled.
  shader_.disk_cache_sha1 =
      disk_cache_compute_key(*ctx_.cache, {reinterpret_cast<const uint8_t*>(identity.data()), identity.size()});
  if (!disk_cache_has_key(*ctx_.cache, shader_.disk_cache_sha1)) return false;

  note_cache_event("deferring compile of shader");
  if (ctx_.debug_flags & GLSL_DEBUG_DUMP)
    log_text(string_printf("No GLSL IR for shader %u (shader may be from cache)\n", shader_.name));
  keep_fallback_source();
  // From here the shader looks like one that compiled without messages, except that its status is
  // skipped, which tells the linker that there is no fresh NIR.
  shader_.compiled_source_blake3 = digest_;
  shader_.info_log.clear();
  shader_.compile_status = shader_compile_status::skipped;
  return true;
}

// Copies what outlives the parse state. It has to run after lowering, which may still report
// errors, and before compile() frees the children of the state.
void compilation::store_results(glsl_parse_state& state) {
  shader_.compile_status = state.error ? shader_compile_status::failed : shader_compile_status::compiled;
  shader_.info_log = state.info_log;
  shader_.version = state.version;
  shader_.is_es = state.is_es;
  shader_.implicit_conversions_allowed = state.has_implicit_conversions();
  shader_.gpu_shader5_features = state.has_implicit_int_to_uint_conversion();
  shader_.subgroup_basic_enabled = state.KHR_shader_subgroup_basic_enable;
}

// The dump file receives IR for a shader without errors; the debug log also reports failures and
// the info log. Both see the IR after lowering, while dump_ir prints it before.
void compilation::dump(const glsl_parse_state& state, const ir_list& instructions) const {
  if (options_.dump_file && !state.error) ir_print_program(options_.dump_file, instructions);
  if (!(ctx_.debug_flags & GLSL_DEBUG_DUMP)) return;
  if (state.error)
    log_text(string_printf("GLSL shader %u failed to compile.\n", shader_.name));
  else
    log_text(string_printf("GLSL IR for shader %u:\n%s\n\n", shader_.name, ir_to_string(instructions).c_str()));
  if (!state.info_log.empty())
    log_text(string_printf("GLSL shader %u info log:\n%s\n", shader_.name, state.info_log.c_str()));
}

void compilation::compile(glsl_parse_state& state) {
  // Cleared first, so that a failed compile leaves no NIR of an earlier one for glsl_compiled_nir
  // to read.
  shader_.compiled_nir.clear();
  ir_list instructions;
  glsl_translate(state, text_, instructions);
  if (options_.dump_syntax_tree) print_syntax_tree(state);
  if (options_.dump_ir && !state.error) ir_print_program(stdout, instructions, state.user_structures);
  // Collected before the syntax tree is released and before lowering changes the IR.
  if (!state.error) shader_.layout = glsl_collect_shader_layout(state);
  // As large as the IR, and needed no longer.
  state.release_syntax_tree();
  return_freed_memory();
  // A shader without instructions has nothing to lower but still goes on to become NIR.
  if (!state.error && !instructions.empty()) glsl_lower_shader(instructions, state);
  dump(state, instructions);
  store_results(state);
  keep_fallback_source();
  // Catches errors from translation and from lowering alike. By now the status, the log and the
  // fallback source are recorded, so a failed shader keeps them but gets neither a compiled digest
  // nor a cache entry.
  if (state.error) return;

  shader_.compiled_source_blake3 = digest_;
  // Translation and lowering leave behind what they replaced: the live IR moves out, and the rest goes.
  const tree_ptr<void> live_ir = make_tree_context();
  // The order matters: the list must hang from the new context before the children of the state
  // are freed, or the live instructions would go with them. After that the state's contents must
  // not be read, which is why the stage below comes from the shader.
  ir_reparent_list(instructions, live_ir.get());
  tree_free_children(&state);
  return_freed_memory();
  const tree_ptr<nir_shader> nir(glsl_ir_to_nir(instructions, shader_.stage,
                                                ctx_.constants.compiler_options[shader_.stage].nir_options, &digest_,
                                                glsl_translated_statements::freed));
  byte_writer writer;
  // A failed write is treated as lack of memory, so it takes the same way out as a failed
  // allocation.
  if (!nir_serialize(writer, nir.get())) throw std::bad_alloc();
  shader_.compiled_nir = writer.finish();
  // Marked last, when the NIR is in place, so that a text that failed to compile is never deferred
  // later. In a forced compile defer_to_link returns before computing a key, and the one marked
  // here is the key that the shader already carried.
  if (ctx_.cache) {
    disk_cache_put_key(*ctx_.cache, shader_.disk_cache_sha1);
    note_cache_event("marking shader");
  }
}

// Deferring is tried at one of two points. Without an include the raw text identifies the shader,
// so a hit saves even the preprocessing. With one, the same raw text can expand differently, so
// the key has to wait for the expanded text.
void compilation::run() {
  if (!has_include_ && defer_to_link()) return;
  // This switch is shared by the whole process and is not turned off again after the compile.
  if (ctx_.constants.keep_temporary_names) temporaries_allocate_names = true;
  const tree_ptr<glsl_parse_state> state = glsl_parse_state_create(ctx_, shader_.stage);
  // A fallback source with includes has been through the preprocessor already.
  if (!(has_include_ && from_fallback_)) text_ = glsl_preprocess(*state, text_);
  // A preprocessing error skips the cache, so that compile() can record the failure and its
  // messages.
  if (has_include_ && !state->error && defer_to_link()) return;
  compile(*state);
}

// By now run() has returned and its parse state and IR are gone, so their pages can be handed back
// too. The members are destroyed after this body, so the length of text_ can still be read.
compilation::~compilation() { return_freed_memory(); }

}  // namespace

// Each stage runs when the one before it left no error. A preprocessing error thus stops the
// parse, and a compute shader that the language version does not allow is reported but not
// translated. An empty tree is no error and leaves the list empty.
void glsl_translate(glsl_parse_state& state, const std::string& text, ir_list& instructions) {
  if (state.error) return;
  glsl_parse(state, text);
  if (state.stage == VORL_SHADER_COMPUTE && !state.has_compute_shader())
    glsl_error({}, state, "Compute shaders require GLSL 4.30 or GLSL ES 3.10");
  if (!state.error && !state.top_level.empty()) glsl_ast_to_hir(instructions, state);
  if (!state.error) ir_validate_instructions(instructions);
}

// Empty data means that there is no compiled result and gives null, whereas a failed read throws,
// so the caller can tell the two apart. The options are those of the shader's stage, the same as
// when the NIR was made.
tree_ptr<nir_shader> glsl_compiled_nir(const glsl_context& ctx, const shader_object& shader) {
  if (shader.compiled_nir.empty()) return nullptr;
  byte_reader reader(shader.compiled_nir);
  return tree_ptr<nir_shader>(
      allocated_or_throw(nir_deserialize(nullptr, ctx.constants.compiler_options[shader.stage].nir_options, reader)));
}

// The return value says whether memory sufficed, not whether the shader is valid: a syntax error
// also returns true, with the status set to failed. The locals end in reverse order, so the guard
// lets go of the type scope before the scope is released, and the built-in functions go last.
bool glsl_compile_shader(const glsl_context& ctx, shader_object& shader, const glsl_compile_options& options) {
  const builtin_functions_reference builtins;
  // A compiled shader keeps its NIR serialised, so the types made for it go when the compile ends.
  const ref<glsl_type_scope> types = glsl_type_scope_create();
  const glsl_type_scope_guard current_types(types.get());
  // A forced compile is meant for a skipped shader; one that has been compiled already has its NIR
  // and is left alone.
  if (options.force_recompile && shader.compile_status == shader_compile_status::compiled) return true;
  try {
    compilation(ctx, shader, options).run();
    return true;
  } catch (const std::bad_alloc&) {
    shader.compile_status = shader_compile_status::failed;
    // Drops NIR that may be left from before, so that the failed status and the data agree.
    shader.compiled_nir = {};
    shader.info_log = "out of memory\n";  // short enough to need no allocation
    return false;
  }
}

}  // namespace brelind
