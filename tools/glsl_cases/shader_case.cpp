/*
 * Takes one shader case from its JSON description to a verdict, in whatever GL context is current.
 * Cases the context cannot run are sorted out first, then the sources are converted to SPIR-V if
 * asked, and a short-lived object builds the programs, compares the result with what the case
 * expects and, where pictures matter, draws and reads back each round. That object owns the GL
 * names it makes. The context outlives the case, so bindings and the GL error flag are shared
 * state: queries that may fail and the final clean-up take their error, so that a later check
 * reads only its own.
 */
#include "shader_case.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "examples/common/picture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

using nlohmann::json;

struct stage {
  GLenum type;
  GLbitfield bit;
};

// The keys are the stage names used by the descriptions, both for a shader's "stage" and in
// "pipeline_stages". The type creates the shader, the bit attaches a program to a pipeline. An
// unknown name makes at() throw, which the worker records as a failed case.
const std::map<std::string, stage> stages = {
    {"vertex", {GL_VERTEX_SHADER, GL_VERTEX_SHADER_BIT}},
    {"tessellation_control", {GL_TESS_CONTROL_SHADER, GL_TESS_CONTROL_SHADER_BIT}},
    {"tessellation_evaluation", {GL_TESS_EVALUATION_SHADER, GL_TESS_EVALUATION_SHADER_BIT}},
    {"geometry", {GL_GEOMETRY_SHADER, GL_GEOMETRY_SHADER_BIT}},
    {"fragment", {GL_FRAGMENT_SHADER, GL_FRAGMENT_SHADER_BIT}},
};

// The # operator takes its argument unexpanded, so the key stays the text of the name even though
// the enumerant is itself a macro for a number.
#define NAMED(enumerant) {#enumerant, enumerant}
const std::map<std::string, GLenum> limits = {
    NAMED(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS), NAMED(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS),
    NAMED(GL_MAX_VERTEX_ATOMIC_COUNTERS),       NAMED(GL_MAX_FRAGMENT_ATOMIC_COUNTERS),
    NAMED(GL_MAX_VERTEX_IMAGE_UNIFORMS),        NAMED(GL_MAX_FRAGMENT_IMAGE_UNIFORMS),
};
#undef NAMED

// A limit that the context's version does not have reads as 0; its error is taken here, not left to the case.
GLint get_integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return glGetError() == GL_NO_ERROR ? value : 0;
}

// The context's version as major * 10 + minor, read from its version string, which OpenGL ES 2.0 has too.
int context_version() {
  const std::string_view text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  constexpr std::string_view es_prefix = "OpenGL ES ";
  int major = 0, minor = 0;
  // "OpenGL ES 3.2 ..." gives 32 and "4.5 ..." gives 45. The shortened view still runs to the end
  // of GL's string, so sscanf finds its terminating null.
  std::sscanf(text.substr(text.starts_with(es_prefix) ? es_prefix.size() : 0).data(), "%d.%d", &major, &minor);
  return major * 10 + minor;
}

// Before version 3.0 the extensions are one string of names, each followed by a space or the end.
bool offers_extension(const std::string& name) {
  if (context_version() < 30) {
    const std::string_view list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // A hit may be only part of a longer name: "GL_EXT_texture" is found inside
    // "GL_EXT_texture_rg", but the character after it is "_", so the search goes on one character
    // further.
    for (size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1))
      if ((at == 0 || list[at - 1] == ' ') && (at + name.size() == list.size() || list[at + name.size()] == ' '))
        return true;
    return false;
  }
  // Counts down from the last index to 0; a count of 0 ends the loop before any query.
  for (GLint i = get_integer(GL_NUM_EXTENSIONS); i--;)
    if (name == reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i))) return true;
  return false;
}

// A case that expects a failure may name a version that does not exist; only a real one is a reason to skip. The
// OpenGL ES language of version 1.00 belongs to OpenGL ES 2.0; every other language version is ten times its API's.
bool needs_later_version(const json& description, const std::string& source) {
  const size_t directive = source.find("#version");
  int version = 0;
  // A source without a readable version directive gives no reason to skip.
  if (directive == std::string::npos || std::sscanf(&source[directive], "#version %d", &version) != 1) return false;
  const bool es = description["context"] == "es";
  const int latest = es ? 320 : 450;
  // In an es case, version 310 needs API 31 and is skipped in a 3.0 context, and version 100 needs
  // 20. Version 315 is no multiple of ten, so such a case is run rather than skipped.
  const int needed_api = es && version == 100 ? 20 : version / 10;
  return version % 10 == 0 && version <= latest && needed_api > context_version();
}

// A module needs no GLSL extension of the context: glslang has read the source, and what the OpenGL ES extensions
// of the cases add is core in the context that takes SPIR-V.
std::string reason_to_skip(const json& description, spirv_conversion conversion) {
  if (conversion == spirv_conversion::none)
    for (const std::string extension : description["extensions"])
      if (!offers_extension(extension)) return extension;
  // A limit missing from the table throws rather than being taken as met. The name of the first
  // limit that falls short becomes the reason.
  for (const auto& [name, least] : description["limits"].items())
    if (get_integer(limits.at(name)) < least.get<int>()) return name;
  for (const json& program : description["programs"])
    for (const json& shader : program["shaders"])
      if (needs_later_version(description, source_bytes(shader))) return "language version";
  return {};
}

// A GLSL type such as "ivec3" or "mat2x4"; a scalar or vector has one column.
struct value_type {
  char base = 'f';  // The first letter of float, int, uint or bool.
  int columns = 1, rows = 1;

  // "mat2x4" gives 2 columns and 4 rows; "mat3" reads the same digit for both. "ivec3" gives base
  // i and 3 rows, while "vec4" keeps base f because its first letter names no scalar type.
  explicit value_type(std::string_view name) {
    if (name.starts_with("mat"))
      columns = name[3] - '0';
    else if (!name.starts_with("vec"))
      base = name.front();
    // The last character of "float" or "uint" is no digit, so a scalar keeps one row.
    if (name.back() >= '2' && name.back() <= '4') rows = name.back() - '0';
  }
};

// Rows and columns pick the setter: "mat2x4" uses matrices[0][2], which is glUniformMatrix2x4fv.
// Bools go through the integer setters, as GL has none for them. A location of -1 may be passed
// in, since GL ignores it silently.
void set_uniform(GLint location, value_type type, const json& scalars) {
  static constexpr decltype(&glUniform1fv) floats[] = {glUniform1fv, glUniform2fv, glUniform3fv, glUniform4fv};
  static constexpr decltype(&glUniform1iv) ints[] = {glUniform1iv, glUniform2iv, glUniform3iv, glUniform4iv};
  static constexpr decltype(&glUniform1uiv) uints[] = {glUniform1uiv, glUniform2uiv, glUniform3uiv, glUniform4uiv};
  static constexpr decltype(&glUniformMatrix2fv) matrices[3][3] = {
      {glUniformMatrix2fv, glUniformMatrix2x3fv, glUniformMatrix2x4fv},
      {glUniformMatrix3x2fv, glUniformMatrix3fv, glUniformMatrix3x4fv},
      {glUniformMatrix4x2fv, glUniformMatrix4x3fv, glUniformMatrix4fv}};
  if (type.columns > 1)
    matrices[type.columns - 2][type.rows - 2](location, 1, GL_FALSE, scalars.get<std::vector<GLfloat>>().data());
  else if (type.base == 'f')
    floats[type.rows - 1](location, 1, scalars.get<std::vector<GLfloat>>().data());
  else if (type.base == 'u')
    uints[type.rows - 1](location, 1, scalars.get<std::vector<GLuint>>().data());
  else
    ints[type.rows - 1](location, 1, scalars.get<std::vector<GLint>>().data());
}

// The GL objects of one case, deleted with it.
class case_run {
 public:
  // Without modules, the shaders are compiled from their sources.
  // OpenGL ES 2.0 has no vertex-array objects; a core context draws only with one.
  case_run(const json& description, const spirv_case* modules) : description_(description), modules_(modules) {
    if (context_version() < 30) return;
    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
  }

  ~case_run() {
    // A program in use would survive its deletion until it stopped being current, and would carry
    // over into the next case in this context.
    glUseProgram(0);
    if (pipeline_) glDeleteProgramPipelines(1, &pipeline_);
    for (GLuint program : programs_) glDeleteProgram(program);
    if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
    glDeleteBuffers(buffers_.size(), buffers_.data());
    // Takes an error that the case left behind, perhaps one it meant to cause, before the next
    // case checks for its own.
    glGetError();
  }

  // What is wrong with the case's outcome, or nothing.
  std::string run() {
    // Every program is built before anything is judged, so the flags and the log speak for the
    // whole case. The order of the tests below matters: a case that expects a link failure must
    // first have compiled.
    for (size_t i = 0; i < description_["programs"].size(); ++i) build(i);
    const std::string expect = description_["expect"];
    if (expect == "compile_fail") return compiled_ ? "every shader compiled" : "";
    if (expect == "compile_or_link_fail") return compiled_ && linked_ ? "every program linked" : "";
    if (!compiled_) return "compile failed: " + log_;
    if (expect == "link_fail") return linked_ ? "every program linked" : "";
    if (!linked_) return "link failed: " + log_;
    if (expect == "build_successful") return {};

    bind_programs();
    if (expect == "validation_fail") return check_validation_fails();
    for (int round = 0; round < description_["rounds"]; ++round)
      if (const std::string fault = check_round(round); !fault.empty())
        return "round " + std::to_string(round) + ": " + fault;
    return {};
  }

 private:
  // Matches the four positions in draw(); set_values() repeats each attribute value this many
  // times, so that it is the same across the whole picture.
  static constexpr int corner_count = 4;

  void build(size_t index) {
    const json& description = description_["programs"][index];
    const GLuint program = programs_.emplace_back(glCreateProgram());
    // Must be set before linking, as it takes effect only at the next link; a pipeline accepts
    // only separable programs.
    if (description.contains("pipeline_stages")) glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    for (size_t i = 0; i < description["shaders"].size(); ++i) {
      const json& source = description["shaders"][i];
      const GLenum type = stages.at(source["stage"]).type;
      const GLuint shader = modules_ ? load_module(type, modules_->programs[index][i].words)
                                     : compile_shader({type, source_bytes(source)});
      if (!is_compiled(shader)) compiled_ = false, log_ += info_log(shader);
      // Attributes are looked up in the program that holds the vertex shader, which need not be
      // the first one of a pipeline.
      if (type == GL_VERTEX_SHADER) vertex_program_ = program, vertex_module_ = modules_ ? index : 0;
      // With tessellation GL draws only patches. The patch size is left at GL's initial 3, so the
      // six indices still make two patches of three corners.
      if (type == GL_TESS_EVALUATION_SHADER) primitive_ = GL_PATCHES;
      glAttachShader(program, shader);
      // Only marks the shader; it lives on while attached and goes with the program.
      glDeleteShader(shader);
    }
    // Linking is skipped once any shader has failed, and linked_ then stays true, so a failure to
    // compile is not reported as one to link.
    if (!compiled_) return;
    glLinkProgram(program);
    if (!is_linked(program)) linked_ = false, log_ += info_log(program);
  }

  static GLuint load_module(GLenum type, const std::vector<uint32_t>& words) {
    const GLuint shader = glCreateShader(type);
    glShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * sizeof words[0]));
    // Takes the place of compiling: it sets the compile status that build() checks next. No
    // specialization constants are given.
    glSpecializeShader(shader, "main", 0, nullptr, nullptr);
    return shader;
  }

  // SPIR-V programs know no names: the modules' debug names say where glslang put each variable.
  GLint uniform_location(size_t program, const std::string& name) const {
    if (!modules_) return glGetUniformLocation(programs_[program], name.c_str());
    for (const spirv_stage& stage : modules_->programs[program])
      if (const auto found = stage.uniform_locations.find(name); found != stage.uniform_locations.end())
        return found->second;
    // The same answer GL gives for a name it does not know.
    return -1;
  }

  // Only the vertex stage's inputs count, because the inputs of later stages come from the stage
  // before them.
  GLint attribute_location(const std::string& name) const {
    if (!modules_) return glGetAttribLocation(vertex_program_, name.c_str());
    for (const spirv_stage& stage : modules_->programs[vertex_module_])
      if (stage.stage == "vertex")
        if (const auto found = stage.input_locations.find(name); found != stage.input_locations.end())
          return found->second;
    return -1;
  }

  void bind_programs() {
    const json& programs = description_["programs"];
    // The first program decides for the whole case. Without a pipeline, pipeline_ stays 0, which
    // set_values() relies on. A program in use would take precedence over a bound pipeline, so
    // none may be current when the pipeline is drawn with.
    if (!programs[0].contains("pipeline_stages")) return glUseProgram(programs_[0]);
    glGenProgramPipelines(1, &pipeline_);
    glBindProgramPipeline(pipeline_);
    for (size_t i = 0; i < programs_.size(); ++i)
      for (const std::string name : programs[i]["pipeline_stages"])
        glUseProgramStages(pipeline_, stages.at(name).bit, programs_[i]);
  }

  template <class Element>
  void upload(GLenum target, const std::vector<Element>& elements) {
    // Adds a zero entry that glGenBuffers fills in. Each call makes a new buffer, leaves it bound
    // to the target and keeps it until the case ends.
    glGenBuffers(1, &buffers_.emplace_back());
    glBindBuffer(target, buffers_.back());
    glBufferData(target, elements.size() * sizeof(Element), elements.data(), GL_STREAM_DRAW);
  }

  void set_attribute(const std::string& name, value_type type, const std::vector<GLfloat>& corners) {
    const GLint location = attribute_location(name);
    // The shader may not declare the attribute, or the linker may have dropped it as unused.
    if (location < 0) return;
    upload(GL_ARRAY_BUFFER, corners);
    const size_t column_size = type.rows * sizeof(GLfloat);
    // A matrix attribute takes one location per column. For "mat2x4" a column is 16 bytes, the
    // stride 32 and the offsets 0 and 16. The pointers refer to the buffer bound at the time of
    // the call, hence the upload first.
    for (int column = 0; column < type.columns; ++column) {
      glVertexAttribPointer(location + column, type.rows, GL_FLOAT, GL_FALSE, type.columns * column_size,
                            reinterpret_cast<void*>(column * column_size));
      glEnableVertexAttribArray(location + column);
    }
  }

  void set_values(int round) {
    for (const json& attribute : description_["attributes"]) {
      std::vector<GLfloat> corners;
      for (int corner = 0; corner < corner_count; ++corner)
        for (const GLfloat scalar : attribute["values"][round]) corners.push_back(scalar);
      set_attribute(attribute["name"], value_type(attribute["type"].get<std::string>()), corners);
    }
    for (size_t program = 0; program < programs_.size(); ++program) {
      // With no program in use, glUniform calls write to the pipeline's active program, so each
      // program must be selected before its values are set.
      if (pipeline_) glActiveShaderProgram(pipeline_, programs_[program]);
      for (const json& uniform : description_["uniforms"])
        set_uniform(uniform_location(program, uniform["name"]), value_type(uniform["type"].get<std::string>()),
                    uniform["values"][round]);
    }
  }

  // Covers the whole target with two triangles that share the edge between corners 1 and 2. The
  // clear colour is not white, so a pixel the draw misses counts as wrong in check_round().
  void draw() {
    glClearColor(0.125f, 0.25f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    set_attribute("dEQP_Position", value_type("vec4"), {-1, -1, 0, 1, -1, 1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1});
    const std::vector<GLushort> indices = {0, 1, 2, 1, 3, 2};
    upload(GL_ELEMENT_ARRAY_BUFFER, indices);
    glDrawElements(primitive_, indices.size(), GL_UNSIGNED_SHORT, nullptr);
  }

  std::string check_validation_fails() {
    // Starts as true so that a query that writes nothing counts as a missing validation failure.
    GLint valid = GL_TRUE;
    glValidateProgramPipeline(pipeline_);
    glGetProgramPipelineiv(pipeline_, GL_VALIDATE_STATUS, &valid);
    if (valid) return "the pipeline is valid";
    draw();
    return glGetError() == GL_INVALID_OPERATION ? "" : "the draw was not refused";
  }

  std::string check_round(int round) {
    set_values(round);
    draw();
    const picture drawn = read_picture(case_target_size, case_target_size);
    char fault[80] = "";
    int wrong = 0;
    // The outermost pixels are left out. Inside them red, green and blue must all be 255, and
    // alpha is not looked at. The count rises only for wrong pixels, and its old value of 0 lets
    // just the first one be described.
    for (int y = 1; y < drawn.height - 1; ++y)
      for (int x = 1; x < drawn.width - 1; ++x)
        if (const rgba8 pixel = drawn.at(x, y); std::min({pixel.r, pixel.g, pixel.b}) != UINT8_MAX && !wrong++)
          std::snprintf(fault, sizeof fault, "pixel (%d, %d) is %d %d %d", x, y, pixel.r, pixel.g, pixel.b);
    if (wrong > 1)
      std::snprintf(fault + std::strlen(fault), sizeof fault - std::strlen(fault), ", %d pixels wrong", wrong);
    // A GL error replaces any text about pixels.
    if (const GLenum error = glGetError()) std::snprintf(fault, sizeof fault, "GL error %#x", error);
    return fault;
  }

  // Borrowed, like the modules: both must outlive this object, which run_shader_case() ensures by
  // using it within one expression.
  const json& description_;
  const spirv_case* modules_;
  size_t vertex_module_ = 0;
  std::vector<GLuint> programs_, buffers_;
  GLuint vertex_program_ = 0, pipeline_ = 0, vertex_array_ = 0;
  GLenum primitive_ = GL_TRIANGLES;
  bool compiled_ = true, linked_ = true;
  std::string log_;
};

}  // namespace

// JSON text is UTF-8, but each character of a source stands for one byte.
std::string source_bytes(const json& shader) {
  const std::string& text = shader["source"].get_ref<const std::string&>();
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const char lead = text[i];
    // Assumes characters up to U+00FF, which take at most two bytes. For U+00E9, stored as C3 A9,
    // C3 shifted left by 6 leaves C0 in the low byte, and the low six bits of A9 are 29, giving
    // E9.
    bytes += lead & 0x80 ? char(lead << 6 | (text[++i] & 0x3F)) : lead;
  }
  return bytes;
}

outcome run_shader_case(const json& description, spirv_conversion conversion) {
  if (std::string reason = reason_to_skip(description, conversion); !reason.empty()) return {verdict::skipped, reason};
  spirv_case modules;
  if (conversion != spirv_conversion::none) {
    modules = convert_case(description, conversion);
    if (!modules.reason.empty()) return {verdict::not_converted, modules.reason};
  }
  // The temporary is destroyed at the end of this statement, so its GL objects are deleted while
  // the context is still current.
  std::string fault = case_run(description, conversion != spirv_conversion::none ? &modules : nullptr).run();
  return {fault.empty() ? verdict::passed : verdict::failed, fault};
}

}  // namespace brelind
