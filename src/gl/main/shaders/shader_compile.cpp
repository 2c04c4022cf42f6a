// Shader sources and their compilation, with the aids that VORL_GLSL and the VORL_SHADER_* folders offer: source dumps,
// replacement sources, shader log files and whole programs captured as shader test files.
#include "gl/main/shaders/shader_compile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/records/shaders/program_hooks.h"
#include "util/debug/log.h"
#include "util/hash/digest.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// A folder named by the environment, read until it is found unset and never again after that. Secure reads, since
// the folders decide where files are written and which sources replace the application's. Contexts on any thread
// ask.
class folder_setting {
 public:
  // The pointer is kept, not the characters, so the name must outlive the setting; string literals
  // do.
  explicit folder_setting(const char* variable) : variable_(variable) {}

  // The result points into the environment and is not the caller's to free.
  const char* get() {
    if (disabled_.load(std::memory_order_relaxed)) return nullptr;
    const char* folder = secure_getenv(variable_);
    // Relaxed order is enough, as the flag guards no other data: two threads that race here store
    // the same value.
    if (!folder) disabled_.store(true, std::memory_order_relaxed);
    return folder;
  }

 private:
  const char* variable_;
  std::atomic<bool> disabled_ = false;
};

// Separate objects, so that an unset dump folder does not switch off the replacements, or the
// other way round.
folder_setting dump_folder("VORL_SHADER_DUMP_PATH"), read_folder("VORL_SHADER_READ_PATH");

// A GLSL fragment shader under /tmp becomes /tmp/FS_, the hex digest, then .glsl. Dumping and
// reading share this function, so a dumped file can be edited and put in the read folder under the
// name it already has.
std::string source_file_path(const char* folder, gl_shader_stage stage, std::string_view source,
                             const blake3_digest& digest) {
  return string_printf("%s/%s_%s.%s", folder, shader_stage_abbrev_short(stage), blake3_format_hex(digest).c_str(),
                       source.starts_with("!!ARB") ? "arb" : "glsl");
}

// Each context holds at most one reference to the built-in functions. The exchange lets only the
// first compile take it, and glReleaseShaderCompiler gives it back, after which the next compile
// takes it anew.
void take_builtin_functions(gl_context& ctx) {
  if (std::exchange(ctx.shader.holds_builtin_functions, true)) return;
  builtin_functions_init_or_ref();
}

}  // namespace

const char* shader_stage_abbrev_short(gl_shader_stage stage) {
  // Indexed by the stage's value, so the order must follow gl_shader_stage.
  constexpr const char* abbreviations[] = {"VS", "TC", "TE", "GS", "FS", "CS"};
  return stage < VORL_SHADER_STAGES ? abbreviations[stage] : "??";
}

// The same source gives the same name, so a repeated dump overwrites its file with equal text. A
// file that cannot be opened costs a warning, not a GL error.
void dump_shader_source(gl_shader_stage stage, std::string_view source, const blake3_digest& digest) {
  const char* folder = dump_folder.get();
  if (!folder) return;
  const std::string path = source_file_path(folder, stage, source, digest);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file)
    return gl_warning(nullptr, "could not open %s for dumping shader (%s)", path.c_str(), std::strerror(errno));
  std::fwrite(source.data(), 1, source.size(), file);
  std::fclose(file);
}

std::optional<std::string> read_shader_replacement(gl_shader_stage stage, std::string_view source,
                                                   const blake3_digest& digest) {
  const char* folder = read_folder.get();
  if (!folder) return std::nullopt;
  std::ifstream file(source_file_path(folder, stage, source, digest), std::ios::binary);
  // The usual case: nobody has put a replacement for this source there, so no warning is given. An
  // empty file, by contrast, does replace the source, with an empty string.
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  return std::move(contents).str();
}

void set_shader_source(shader_object& shader, std::string text, const blake3_digest& digest) {
  // A shader holds SPIR-V or text, not both; compile_shader would refuse it if the binary stayed.
  shader.spirv_data.reset();
  // What a skipped compile stood for stays what a later link compiles.
  if (shader.compile_status == shader_compile_status::skipped && !shader.fallback_source) {
    // Only the first such source is kept: if A's compile was skipped and B and then C are set, A
    // stays the fallback. The move must come before the new text is stored below.
    shader.fallback_source = std::move(shader.source);
    shader.fallback_source_blake3 = shader.source_blake3;
  }
  shader.source = std::move(text);
  shader.source_blake3 = digest;
}

// A shader that does not compile is no GL error: the result is left in compile_status and
// info_log. The caller holds the include tree's mutex, since the preprocessor may read the tree.
void compile_shader(gl_context& ctx, shader_object* shader) {
  if (!shader) return;
  if (shader->spirv_data) return gl_record_error(ctx, GL_INVALID_OPERATION, "glCompileShader(SPIR-V)");
  const uint32_t flags = current_shader_flags(ctx);
  // A shader that was never given a source fails without a GL error, and still passes through the
  // error output below.
  if (!shader->source) {
    shader->compile_status = shader_compile_status::failed;
  } else {
    if (flags & (GLSL_DEBUG_DUMP | GLSL_DEBUG_SOURCE)) {
      debug_log_printf("GLSL source for %s shader %d:\n", shader_stage_name(shader->stage), shader->name);
      debug_log_string(shader->source->c_str());
    }
    // Must come before the compile, which needs the built-in functions to be there.
    take_builtin_functions(ctx);
    if (!glsl_compile_shader(make_glsl_context(ctx), *shader))
      gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCompileShader");
    if (flags & GLSL_DEBUG_LOG) installed_program_hooks.dump_shader_to_file(*shader);
    // Compiled and skipped shaders are both done here; only failures reach the error output.
    if (shader->compile_status != shader_compile_status::failed) return;
  }
  if (flags & GLSL_DEBUG_DUMP_ON_ERROR) {
    debug_log_printf("GLSL source for %s shader %d:\n", shader_stage_name(shader->stage), shader->name);
    debug_log_printf("%s\n", shader->source ? shader->source->c_str() : "");
    debug_log_printf("Info Log:\n%s\n", shader->info_log.c_str());
  }
  if (flags & GLSL_DEBUG_ERRORS)
    gl_debug_print_disabled(ctx, "Error compiling shader %u:\n%s\n", shader->name, shader->info_log.c_str());
}

void capture_shader_program(gl_context& ctx, const shader_program& program) {
  // Read once, at the first call in the process; later changes to the environment have no effect.
  static const char* const folder = secure_getenv("VORL_SHADER_CAPTURE_PATH");
  if (!folder || program.name == 0 || program.name == ~0u) return;
  int file = -1;
  std::string path;
  // O_EXCL makes open fail on an existing file, so earlier captures are kept: program 7 goes to
  // 7.shader_test, then 7-1.shader_test, then 7-2.shader_test. Any error but EEXIST ends the
  // search, which would otherwise not stop for an unwritable folder.
  for (unsigned i = 0;; ++i) {
    path = i ? string_printf("%s/%u-%u.shader_test", folder, program.name, i)
             : string_printf("%s/%u.shader_test", folder, program.name);
    constexpr mode_t mode = 0644;
    file = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (file >= 0) break;
    if (errno != EEXIST) return gl_warning(&ctx, "Failed to open %s", path.c_str());
  }
  // Version 460 gives "GLSL >= 4.60" and 300 of ES gives "GLSL ES >= 3.00"; the padding keeps the
  // minor part at two digits.
  std::string text = string_printf("[require]\nGLSL%s >= %u.%02u\n", program.is_es ? " ES" : "",
                                   program.glsl_version / 100, program.glsl_version % 100);
  if (program.separable) text += "GL_ARB_separate_shader_objects\nSSO ENABLED\n";
  text += "\n";
  // A SPIR-V shader, or one without source, has no text to capture.
  for (const ref<shader_object>& shader : program.shaders)
    if (!shader->spirv_data && shader->source && !shader->source->empty())
      text += string_printf("[%s shader]\n%s\n", shader_stage_name(shader->stage), shader->source->c_str());
  // One write may take only a part of the text, so the loop goes on from where the last one
  // stopped. An error ends it and leaves the file short.
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = write(file, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  close(file);
}

// Without validation only the name is still looked up; the strings are used as they come.
template <validation V>
void glShaderSource(GLuint name, GLsizei count, const GLchar* const* strings, const GLint* lengths) {
  gl_context& ctx = current_context();
  ref<shader_object> shader;
  if constexpr (V == validation::on) {
    if (!(shader = lookup_shader_checked(ctx, name, "glShaderSourceARB"))) return;
    // Only a negative count is an error; no string is read for a count of 0.
    if (count < 0 || (!strings && count > 0)) return gl_record_error(ctx, GL_INVALID_VALUE, "glShaderSourceARB");
    for (GLsizei i = 0; i < count; ++i)
      if (!strings[i]) return gl_record_error(ctx, GL_INVALID_OPERATION, "glShaderSourceARB(null string)");
  } else {
    if (!(shader = lookup_shader(ctx, name))) return;
  }
  // A count of 0 leaves the shader with the source it had.
  if (count <= 0) return;

  std::string text;
  std::optional<std::string> replacement;
  blake3_digest digest;
  // Everything in here works on locals, so running out of memory halfway leaves the shader
  // untouched.
  try {
    // The pieces are joined with nothing between them: "abcdef" with length 3 and "gh" with length
    // -1 give "abcgh".
    for (GLsizei i = 0; i < count; ++i) {
      // Any negative length, not only -1, means that the string is terminated.
      const size_t length = lengths && lengths[i] >= 0 ? size_t(lengths[i]) : std::strlen(strings[i]);
      text.append(strings[i], length);
    }
    // The digest is of the text up to its first zero, which is what the compiler reads.
    digest = blake3_compute(text.data(), std::strlen(text.c_str()));
    // Dumped before any replacement is read, so the file holds the application's own text.
    dump_shader_source(shader->stage, text, digest);
    replacement = read_shader_replacement(shader->stage, text, digest);
  } catch (const std::bad_alloc&) {
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glShaderSourceARB");  // the shader keeps its source
  }
  // The digest stays that of the application's text, even when the shader now holds the
  // replacement.
  if (replacement) text = std::move(*replacement);
  set_shader_source(*shader, std::move(text), digest);
}

void glCompileShader(GLuint name) {
  gl_context& ctx = current_context();
  // The preprocessor reads the include tree of the share group.
  std::lock_guard lock(ctx.shared->shader_includes.mutex);
  // A failed lookup has recorded its error and gives null, which compile_shader ignores. The
  // temporary reference lives to the end of the statement, and so keeps the shader through the
  // compile.
  compile_shader(ctx, lookup_shader_checked(ctx, name, "glCompileShader").get());
}

void glReleaseShaderCompiler() {
  gl_context& ctx = current_context();
  // The exchange makes a second call in a row do nothing, so the reference is not given back
  // twice.
  if (std::exchange(ctx.shader.holds_builtin_functions, false)) builtin_functions_release();
}

}  // namespace brelind
