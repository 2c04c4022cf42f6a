/*
 * Compiles and links small GLSL programs, then checks where the linker put attributes, varyings,
 * colour outputs and captured outputs, or which message it logged when it refused. In the fixture
 * tests, compiling happens while a `test_program` is built, so bindings, capture names and the
 * separable flag are set on its inner `program` after that and before `link()`. The linked NIR of
 * a stage or the transform feedback record is read afterwards. The fixture keeps one program at a
 * time and the log of the last `links()` call, so results must be read before the next program is
 * built. Most tests walk a table of cases whose shaders are put together from short fragments of
 * source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/glsl/link/varyings/transform_feedback.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"
#include "interface_fixture.h"
#include "link_fixture.h"
#include "support/nir/interpreter.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The cross-stage optimisation that ends the varying link is not under test here.
class varying_link : public ::testing::Test {
 protected:
  // GoogleTest runs this before the body of each test in the fixture, so the variable is set
  // before any program is linked. The last argument makes it replace a value that the environment
  // already has.
  void SetUp() override { setenv("VORL_GLSL_DISABLE_IO_OPT", "1", 1); }

  // Links and returns the info log; `linked` tells whether it worked.
  std::string link(std::vector<test_source> sources, bool& linked, gl_api api = gl_api::core) {
    // Any API other than core and compat falls through to the ES context. The chosen context is
    // one of the fixture's members, so limits that a test changes on `core` beforehand apply to
    // this link as well.
    const glsl_test_context& context = api == gl_api::core ? core : api == gl_api::compat ? compatibility : es;
    // Assigning here destroys the program of the previous call. Variables fetched through `nir()`
    // or `variable()` belong to that older program and have to be looked up again.
    program = std::make_unique<test_program>(context, std::move(sources));
    // On a compile error the function returns before it touches `linked`, so the caller has to
    // initialise that flag. The prefix tells such a log apart from one that the linker wrote.
    if (!program->compiled) return "compile: " + program->compile_log;
    linked = program->link(context.ctx);
    return program->log();
  }
  // Starts the flag at false, so sources that do not compile count as not linked. A test that
  // wants a refusal should therefore also look for the linker's message in `last_log`, because the
  // false result alone does not say which step failed.
  bool links(std::vector<test_source> sources, gl_api api = gl_api::core) {
    bool linked = false;
    last_log = link(std::move(sources), linked, api);
    return linked;
  }

  // Both pointers are followed unchecked, so this may be called only after a successful link and
  // only for a stage that the program contains.
  nir_shader& nir(gl_shader_stage stage) { return *program->program.linked_shaders[stage]->program->nir; }
  // Finds the first variable of the mode with exactly this name, or null. Variables without a name
  // are passed over. A varying that was merged with others is not found under its own name, since
  // it then lives in a variable with a name such as `packed:a,b.xy`; use `packed_names()` for
  // those.
  const nir_variable* variable(gl_shader_stage stage, nir_variable_mode mode, std::string_view name) {
    for (const nir_variable& var : nir(stage).variables_of(mode))
      if (var.name && name == var.name) return &var;
    return nullptr;
  }
  // Returns the names in the order of the shader's variable list. Varyings that were placed
  // without being merged or split do not show up, so an empty result means that no packed variable
  // was made.
  std::vector<std::string> packed_names(gl_shader_stage stage, nir_variable_mode mode) {
    std::vector<std::string> names;
    for (const nir_variable& var : nir(stage).variables_of(mode))
      if (var.name && std::string_view(var.name).starts_with("packed:")) names.push_back(var.name);
    return names;
  }

  // GoogleTest builds a new fixture object for every test, so a limit or option changed on one of
  // these contexts does not reach the next test.
  glsl_test_context core{gl_api::core}, es{gl_api::es2}, compatibility{gl_api::compat};
  // Null until the test links or assigns its first program, so `nir()`, `variable()` and
  // `packed_names()` cannot be used before that.
  std::unique_ptr<test_program> program;
  // Written only by `links()`. Tests that build `program` themselves have to read `program->log()`
  // instead, as this string would still hold an earlier result or nothing.
  std::string last_log;
};

// Reads no varyings, so it completes a program whose point lies in the earlier stages without
// adding demands on their outputs.
constexpr char fragment_sink[] = "#version 460\nout vec4 c;\nvoid main() { c = vec4(0); }\n";

// Placement runs in three steps here. The layout qualifier fixes e at 12 and the binding fixes
// bound at 9, then the rest fill the gaps by size. The mat4 needs four slots in a row and gets 0
// to 3, which leaves 4 and 5 for a and b.
TEST_F(varying_link, attributes_are_explicit_bound_then_largest_first) {
  program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
    in mat4 m; in vec4 a; in vec4 b; in vec4 bound; layout(location = 12) in vec4 e;
    void main() { gl_Position = m * a + b + bound + e; })"},
                                                                          {VORL_SHADER_FRAGMENT, fragment_sink}});
  // Bindings are stored as absolute attribute slots, so the generic index 9 needs the base added.
  // The entry has to be in the table before `link()`, which is when locations are given out.
  program->program.attribute_bindings["bound"] = VERT_ATTRIB_GENERIC0 + 9;
  ASSERT_TRUE(program->link(core.ctx)) << program->log();
  // Turns the absolute slot back into a generic index. The lookup is not checked for null, so each
  // name passed in must still be an input after the link; main reads all five attributes.
  const auto generic = [&](const char* name) {
    return variable(VORL_SHADER_VERTEX, nir_var_shader_in, name)->data.location - int(VERT_ATTRIB_GENERIC0);
  };
  EXPECT_EQ(generic("m"), 0);
  EXPECT_EQ(generic("a"), 4);
  EXPECT_EQ(generic("b"), 5);
  EXPECT_EQ(generic("bound"), 9);
  EXPECT_EQ(generic("e"), 12);
}

// Each row puts its declarations into one stage and pairs it with a plain other stage, so the
// declared locations alone decide the result.
TEST_F(varying_link, location_errors_of_attributes_and_colour_outputs) {
  // `what` labels a failure in the test output. `message` is searched for as a part of the log, so
  // it need not hold the whole text.
  struct location_case {
    const char* what;
    gl_shader_stage stage;
    const char* declarations;
    const char* message;  // null: links
  };
  // With 16 attribute slots the valid locations are 0 to 15, so 16 is the first one refused. The
  // nine dvec4 elements count twice and ask for 18 slots. In the component rows, x covers
  // components 0 and 1 and y covers 2 and 3, so nothing overlaps and only the int and float mix is
  // at fault.
  const location_case cases[] = {
      {"beyond the limit", VORL_SHADER_VERTEX, "layout(location = 16) in vec4 x;",
       "invalid explicit location 16 specified for `x'"},
      {"doubles count twice", VORL_SHADER_VERTEX, "in dvec4 x[9];", "vertex attribute slots only 16 available"},
      {"components of one type share", VORL_SHADER_FRAGMENT,
       "layout(location = 0) out vec2 x; layout(location = 0, component = 2) out vec2 y;", nullptr},
      {"types do not alias", VORL_SHADER_FRAGMENT,
       "layout(location = 0) out ivec2 x; layout(location = 0, component = 2) out vec2 y;",
       "types do not match for aliased fragment shader outputs x and y"},
      {"second source beyond the limit", VORL_SHADER_FRAGMENT, "layout(location = 1, index = 1) out vec4 x;",
       "output location 1 >= GL_MAX_DUAL_SOURCE_DRAW_BUFFERS with index 1 for x"},
  };
  for (const location_case& c : cases) {
    const bool vertex = c.stage == VORL_SHADER_VERTEX;
    const std::string use = vertex ? "gl_Position = vec4(x[0].x);" : "x = x; ";
    std::string vs = "#version 460\n", fs = "#version 460\n";
    // One stage gets the declarations and a main that uses them, the other stays minimal. Both
    // strings already hold the version line, which is why the fragment branch appends while
    // `fragment_sink`, with a version line of its own, replaces the string.
    if (vertex) {
      // For the array the last element is read, index 8 of 0 to 8, so its full length is in use.
      // The search looks for the literal text `[9]`, so a row with another array size would need
      // its own index here.
      vs += std::string(c.declarations) + "\nvoid main() { gl_Position = vec4(" +
            (std::string(c.declarations).find("[9]") != std::string::npos ? "x[8].x" : "x.x") + "); }\n";
      fs = fragment_sink;
    } else {
      vs += "void main() { gl_Position = vec4(0); }\n";
      // Subtracting an output from itself gives a value of the right type for ivec2, vec2 and vec4
      // alike, so no literal per type is needed. The second output is recognised by the text `
      // y;`, so a declaration of y must end in just that way.
      fs += std::string(c.declarations) + "\nvoid main() { x = x - x;" +
            (std::string(c.declarations).find(" y;") != std::string::npos ? " y = y - y;" : "") + " }\n";
    }
    const bool linked = links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}});
    // A null message stands for success, so the expected result is derived from it and a row
    // cannot contradict itself.
    EXPECT_EQ(linked, !c.message) << c.what << "\n" << last_log;
    // Sources that do not compile also give false above. Looking for the linker's own wording
    // keeps such a row from passing by accident.
    if (c.message) EXPECT_NE(last_log.find(c.message), std::string::npos) << c.what << "\n" << last_log;
  }
}

// Generic attribute 0 is the position while gl_Vertex is read, so only a binding may put an attribute there.
TEST_F(varying_link, gl_vertex_keeps_implicit_attributes_off_generic_zero) {
  const glsl_test_context compat{gl_api::compat};
  // Both runs use the same attribute and differ only in the first operand. With `gl_Vertex + a`
  // generic 0 is taken and a moves to 1; with `vec4(0) + a` nothing holds it and a gets 0.
  for (const bool reads_position : {false, true}) {
    const std::string position = reads_position ? "gl_Vertex" : "vec4(0)";
    program = std::make_unique<test_program>(
        compat, std::vector<test_source>{
                    {VORL_SHADER_VERTEX,
                     "#version 120\nattribute vec4 a;\nvoid main() { gl_Position = " + position + " + a; }\n"},
                    {VORL_SHADER_FRAGMENT, "#version 120\nvoid main() { gl_FragColor = vec4(0); }\n"}});
    ASSERT_TRUE(program->link(compat.ctx)) << program->log();
    const nir_variable* attribute = variable(VORL_SHADER_VERTEX, nir_var_shader_in, "a");
    // Stops here if a has vanished, since the next line follows the pointer.
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->data.location - int(VERT_ATTRIB_GENERIC0), reads_position ? 1 : 0) << position;
  }
}

// Two explicit inputs at one location alias: an error in GLSL ES 3.00 and later, a warning on the desktop. Colour
// outputs may share a location only by components.
TEST_F(varying_link, aliased_locations_are_refused_where_the_language_forbids_them) {
  // ES fragment shaders have no default precision for float, so without the precision statement
  // the output declaration would not compile.
  const char* es_fragment = "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(0); }\n";
  // `message` is set in every row, also in the one that links, because an aliasing warning goes to
  // the same log as an error. The first two rows use the same vertex code apart from the version
  // and differ only in how the language treats it. In the third, the vec3 covers components 0 to 2
  // and y starts at 2, so they collide in one component.
  struct alias_case {
    gl_api api;
    const char* vertex;
    const char* fragment;
    bool links;
    const char* message;
  } cases[] = {
      {gl_api::es2,
       "#version 300 es\nlayout(location = 0) in vec4 a;\nlayout(location = 0) in vec4 b;\n"
       "void main() { gl_Position = a + b; }\n",
       es_fragment, false, "error: overlapping location is assigned to vertex shader input `b'"},
      {gl_api::core,
       "#version 460\nlayout(location = 0) in vec4 a;\nlayout(location = 0) in vec4 b;\n"
       "void main() { gl_Position = a + b; }\n",
       fragment_sink, true, "warning: overlapping location is assigned to vertex shader input `b'"},
      {gl_api::core, "#version 460\nvoid main() { gl_Position = vec4(0); }\n",
       "#version 460\nlayout(location = 0) out vec3 x;\nlayout(location = 0, component = 2) out float y;\n"
       "void main() { x = vec3(0); y = 0.0; }\n",
       false, "overlapping component is assigned to fragment shader outputs x and y (component=2)"},
  };
  for (const alias_case& c : cases) {
    // The API must fit the version line of the row, as it selects the context that compiles the
    // shaders.
    const bool linked = links({{VORL_SHADER_VERTEX, c.vertex}, {VORL_SHADER_FRAGMENT, c.fragment}}, c.api);
    EXPECT_EQ(linked, c.links) << c.vertex << c.fragment << last_log;
    // Checked whatever the outcome, so the desktop row fails if the link works but the warning is
    // lost.
    EXPECT_NE(last_log.find(c.message), std::string::npos) << last_log;
  }
}

// glBindFragDataLocation may name an output array by its first element.
TEST_F(varying_link, colour_output_arrays_are_bound_by_their_first_element) {
  program = std::make_unique<test_program>(
      core, std::vector<test_source>{{VORL_SHADER_VERTEX, "#version 460\nvoid main() { gl_Position = vec4(0); }\n"},
                                     {VORL_SHADER_FRAGMENT,
                                      "#version 460\nout vec4 c[2];\n"
                                      "void main() { c[0] = vec4(0); c[1] = vec4(1); }\n"}});
  // The key is the name of the element, while the variable in the shader is called c. The binding
  // gives the location of the whole array, so c[0] goes to colour output 3 and c[1] follows at 4.
  program->program.frag_data_bindings["c[0]"] = FRAG_RESULT_DATA0 + 3;
  ASSERT_TRUE(program->link(core.ctx)) << program->log();
  EXPECT_EQ(variable(VORL_SHADER_FRAGMENT, nir_var_shader_out, "c")->data.location, int(FRAG_RESULT_DATA0) + 3);
}

// A row gives only the version and the declarations of each stage. The loop writes a main that
// fits each side on its own, so both shaders compile and a disagreement comes up first in the
// link.
TEST_F(varying_link, stages_must_agree_on_their_interface) {
  struct interface_case {
    const char* what;
    gl_api api;
    const char* vertex;    // declarations, written in main
    const char* fragment;  // declarations, read in main
    const char* message;   // null: links
  };
  // Several rows come in pairs that show where a rule changes: flat against unqualified fails in
  // 4.30 while flat against smooth links in 4.40, and an unwritten input fails in 4.20 but not in
  // 1.30. In the row on explicit locations both sides use the name v, yet 1 and 2 do not match, so
  // the location decides and not the name. In the last row the vec3 covers components 0 to 2 and w
  // sits on 2.
  const interface_case cases[] = {
      {"types", gl_api::core, "#version 460\nout vec3 v;", "#version 460\nin vec4 v;",
       "vertex shader output `v' declared as type `vec3', but fragment shader input declared as type `vec4'"},
      {"interpolation before 4.40", gl_api::core, "#version 430\nflat out vec4 v;", "#version 430\nin vec4 v;",
       "specifies flat interpolation qualifier, but fragment shader input specifies no interpolation qualifier"},
      {"interpolation from 4.40", gl_api::core, "#version 440\nflat out vec4 v;", "#version 440\nsmooth in vec4 v;",
       nullptr},
      {"smooth is the default of ES", gl_api::es2, "#version 300 es\nout vec4 v;",
       "#version 300 es\nprecision mediump float;\nsmooth in vec4 v;", nullptr},
      {"unwritten input from 4.20", gl_api::core, "#version 420\nout vec4 w;", "#version 420\nin vec4 v;",
       "fragment shader input `v' has no matching output in the previous stage"},
      {"unwritten input in 1.30", gl_api::core, "#version 130\nout vec4 w;", "#version 130\nin vec4 v;", nullptr},
      {"explicit locations", gl_api::core, "#version 460\nlayout(location = 1) out vec4 v;",
       "#version 460\nlayout(location = 2) in vec4 v;",
       "fragment shader input `v' with explicit location has no matching output"},
      {"components overlap", gl_api::core,
       "#version 460\nlayout(location = 0) out vec3 v; layout(location = 0, component = 2) out float w;",
       "#version 460\nlayout(location = 0) in vec3 v;",
       "vertex shader has multiple outputs explicitly assigned to location 0 and component 2"},
  };
  for (const interface_case& c : cases) {
    const std::string vertex = c.vertex;
    // The statements are chosen by searching the declarations. If only w is declared, only w is
    // written, which leaves the fragment input v without a source as the unwritten rows need. If
    // both are declared, v is taken to be a vec3 and w a float. A row with other types or names
    // needs a new branch, else its shader does not compile.
    const std::string written =
        vertex.find(" w;") != std::string::npos
            ? (vertex.find(" v;") != std::string::npos ? "v = vec3(1); w = 1.0;" : "w = vec4(1);")
        : vertex.find("vec3 v") != std::string::npos ? "v = vec3(1);"
                                                     : "v = vec4(1);";
    const std::string vs = vertex + "\nvoid main() { " + written + " gl_Position = vec4(0); }\n";
    const std::string fragment = c.fragment;
    // The constructor is fitted to the fragment side's own type: a vec3 input gets `, 1` to make
    // up four components, a vec4 is passed as it is. The text is searched in the fragment
    // declarations and not in the vertex ones, since the two differ on purpose in the first row.
    const std::string fs = fragment + "\nout " + (c.api == gl_api::es2 ? "highp " : "") +
                           "vec4 c;\nvoid main() { c = vec4(v" +
                           (fragment.find("vec3") != std::string::npos ? ", 1" : "") + "); }\n";
    const bool linked = links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}}, c.api);
    // As the log is printed with the label, a failure shows at once whether the compiler or the
    // linker refused the row.
    EXPECT_EQ(linked, !c.message) << c.what << "\n" << last_log;
    if (c.message) EXPECT_NE(last_log.find(c.message), std::string::npos) << c.what << "\n" << last_log;
  }
}

// Qualifiers that both sides of a varying must agree on, and outputs that share a location.
TEST(varying_interface, qualifiers_and_shared_locations) {
  // Builds a vertex and a fragment shader from declarations and bodies. The version goes first in
  // each, as GLSL demands, and is the same for both. `vs_body` is a list of statements, while
  // `fs_body` is an expression that must be assignable to a vec4.
  const auto pair = [](std::string vs_decls, std::string vs_body, std::string fs_decls, std::string fs_body,
                       std::string version = "#version 460\n") {
    return std::vector<test_source>{
        {VORL_SHADER_VERTEX, version + vs_decls + "\nvoid main() { " + vs_body + " gl_Position = vec4(0); }\n"},
        {VORL_SHADER_FRAGMENT, version + fs_decls + "\nout vec4 c;\nvoid main() { c = " + fs_body + "; }\n"}};
  };
  // Used as the fragment body where the rule concerns the vertex outputs among themselves, so no
  // input is read.
  const std::string sink = "vec4(1)";
  // The structure row has two members of like types and differs only in the name of the second,
  // which is enough for a mismatch. In the numerical type row the interpolation differs as well,
  // yet the type is what gets reported. Both outputs of the bit size row are flat, which leaves
  // the size as the difference. The last row allows 16 output components, or four vec4 locations 0
  // to 3, so location 4 is the first outside.
  const link_case cases[] = {
      {"sample", pair("sample out vec4 v;", "v = vec4(1);", "in vec4 v;", "v"),
       "vertex shader output `v' has sample qualifier, but fragment shader input lacks sample qualifier\n"},
      {"invariant before 4.20", pair("invariant out vec4 v;", "v = vec4(1);", "in vec4 v;", "v", "#version 410\n"),
       "vertex shader output `v' has invariant qualifier, but fragment shader input lacks invariant qualifier\n"},
      {"invariant from 4.20", pair("invariant out vec4 v;", "v = vec4(1);", "in vec4 v;", "v", "#version 420\n"), ""},
      {"structures",
       pair("struct S { float a; float b; };\nout S s;", "s.a = 1.0; s.b = 2.0;",
            "struct S { float a; float c; };\nin S s;", "vec4(s.a + s.c)"),
       "vertex shader output `s' declared as struct `S', doesn't match in type with fragment shader input declared "
       "as struct `S'\n"},
      {"numerical type",
       pair("layout(location = 0) out float a;\nlayout(location = 0, component = 1) flat out int b;", "a = 1.0; b = 2;",
            "", sink),
       "vertex shader has multiple outputs sharing the same location that don't have the same underlying numerical "
       "type. Location 0 component 0.\n"},
      {"bit size",
       pair("layout(location = 0) flat out float a;\nlayout(location = 0, component = 2) flat out double b;",
            "a = 1.0; b = 2.0;", "", sink),
       "vertex shader has multiple outputs sharing the same location that don't have the same underlying numerical "
       "bit size. Location 0 component 0.\n"},
      {"interpolation",
       pair("layout(location = 0) out float a;\nlayout(location = 0, component = 1) flat out float b;",
            "a = 1.0; b = 2.0;", "", sink),
       "vertex shader has multiple outputs sharing the same location that don't have the same interpolation "
       "qualification. Location 0 component 0.\n"},
      {"auxiliary storage",
       pair("layout(location = 0) out float a;\nlayout(location = 0, component = 1) centroid out float b;",
            "a = 1.0; b = 2.0;", "", sink),
       "vertex shader has multiple outputs sharing the same location that don't have the same auxiliary storage "
       "qualification. Location 0 component 0.\n"},
      {"alike components",
       pair("layout(location = 0) out vec2 a;\nlayout(location = 0, component = 2) out vec2 b;",
            "a = vec2(1); b = vec2(2);", "", sink),
       ""},
      {"structure sharing a location",
       pair("struct S { float x; };\nlayout(location = 0) out S s;\nlayout(location = 0, component = 1) out float f;",
            "s.x = 1.0; f = 2.0;", "", sink),
       "vertex shader has multiple outputs sharing the same location that don't have the same underlying numerical "
       "type. Struct variable 's', location 0\n"},
      {"location beyond the outputs",
       pair("layout(location = 4) out vec4 v;", "v = vec4(1);", "layout(location = 4) in vec4 v;", "v"),
       "Invalid location 4 in vertex shader\n", gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_VERTEX].max_output_components = 16; }},
  };
  expect_link_results(cases);
}

// A separable program's outer interface is placed without the other stage, in an order that both programs share.
TEST_F(varying_link, separable_outer_interface_is_placed_in_canonical_order) {
  program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
    out vec4 zeta; layout(location = 3) out vec4 fixed_slot; out vec4 alpha;
    void main() { zeta = vec4(1); fixed_slot = vec4(2); alpha = vec4(3); gl_Position = vec4(0); })"}});
  // Has to be set between compiling and linking. There is no fragment shader here that could read
  // the outputs, and they must still be kept and placed.
  program->program.separable = true;
  ASSERT_TRUE(program->link(core.ctx)) << program->log();
  // The implicitly placed outputs take their slots in the order of their names, whatever their declaration order.
  std::map<std::string, int> location;
  // Leaves out built-in outputs such as gl_Position, whose slots lie below the generic ones. What
  // remains is stored relative to the first generic slot.
  for (const nir_variable& var : nir(VORL_SHADER_VERTEX).variables_of(nir_var_shader_out))
    if (var.data.location >= int(VARYING_SLOT_VAR0)) location[var.name] = var.data.location - int(VARYING_SLOT_VAR0);
  // Declared as zeta, fixed_slot, alpha, they end as alpha 0 and zeta 1, while the explicit
  // location 3 stays put. Each is a vec4 and fills its slot, so no packing changes the names that
  // the map is keyed by.
  EXPECT_EQ(location, (std::map<std::string, int>{{"alpha", 0}, {"fixed_slot", 3}, {"zeta", 1}}));
}

// Links the same shaders twice, without and with capture of the front colour, to show that an
// unread built-in output stays only if something else needs it.
TEST_F(varying_link, unused_fixed_function_varyings_are_trimmed) {
  glsl_test_context compat(gl_api::compat);
  // Writes two texture coordinates, a colour and the fog coordinate, of which the fragment shader
  // reads only the first texture coordinate.
  const char* vs = R"(#version 120
    void main() { gl_TexCoord[0] = vec4(1); gl_TexCoord[3] = vec4(2); gl_FrontColor = vec4(3);
                  gl_FogFragCoord = 4.0; gl_Position = vec4(0); })";
  const char* fs = "#version 120\nvoid main() { gl_FragColor = gl_TexCoord[0]; }\n";
  for (bool capture_color : {false, true}) {
    program = std::make_unique<test_program>(
        compat, std::vector<test_source>{{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}});
    // Capture names count as a use of the output only if they are in place before the link, when
    // unread outputs are removed.
    if (capture_color) program->program.xfb_varying_names = {"gl_FrontColor"};
    ASSERT_TRUE(program->link(compat.ctx)) << program->log();
    std::set<int> locations;
    // Gathers the slots that are still written. They are checked after the loop, because the
    // checks inside it would pass unnoticed if no output sat in the texture slot at all.
    for (const nir_variable& var : nir(VORL_SHADER_VERTEX).variables_of(nir_var_shader_out)) {
      locations.insert(var.data.location);
      // The element that the fragment stage reads is split off the array; the others go.
      if (var.data.location == VARYING_SLOT_TEX0) {
        // The type is a plain vec4 and no longer an array, which shows that the element became a
        // variable of its own.
        EXPECT_EQ(var.type, glsl_vec4_type) << var.name;
        EXPECT_STREQ(var.name, "gl_out_TexCoord0");
      }
    }
    // So is the fragment stage's input.
    const nir_variable* input = variable(VORL_SHADER_FRAGMENT, nir_var_shader_in, "gl_in_TexCoord0");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->data.location, int(VARYING_SLOT_TEX0));
    EXPECT_TRUE(locations.contains(VARYING_SLOT_TEX0));
    EXPECT_FALSE(locations.contains(VARYING_SLOT_FOGC));
    // Captured colours stay, whatever the next stage reads.
    EXPECT_EQ(locations.contains(VARYING_SLOT_COL0), capture_color);
  }
}

// Follows the array length of per-vertex inputs from the input primitive: first where one shader
// declares both, then where the primitive comes from another shader of the stage, and last for the
// patch size of a tessellation evaluation shader.
TEST_F(varying_link, per_vertex_inputs_take_the_vertex_count) {
  const std::string vs = "#version 460\nout vec4 v;\nvoid main() { v = vec4(1); gl_Position = vec4(0); }\n";
  // The layout names triangles as the input primitive, so an input array without a size has to
  // come out with three elements.
  const auto geometry = [](const char* input) {
    return std::string("#version 460\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n") + input +
           "\nvoid main() { gl_Position = v[0]; EmitVertex(); }\n";
  };
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_GEOMETRY, geometry("in vec4 v[];")}})) << last_log;
  // Without this flag the test would also pass if the input had been removed, as the loop would
  // then check nothing.
  bool found = false;
  for (const nir_variable& var : nir(VORL_SHADER_GEOMETRY).variables_of(nir_var_shader_in))
    if (var.data.location >= int(VARYING_SLOT_VAR0)) {
      found = true;
      EXPECT_EQ(var.type->length, 3u) << var.name;
    }
  EXPECT_TRUE(found);

  // A second shader of the stage gives the primitive, which the arrays of the first must fit.
  const std::string triangles = "#version 460\nlayout(triangles) in;\n";
  // Gives an output layout but no input primitive. A body placed after it compiles without a known
  // vertex count, which leaves the comparison to the link.
  const std::string points_out = "#version 460\nlayout(points, max_vertices = 1) out;\n";
  // Three vertices allow the indices 0 to 2. The first body declares four elements, one more than
  // there are. The second leaves the size open but reads index 4, so there the access is what does
  // not fit.
  const std::pair<const char*, const char*> mismatches[] = {
      {"in vec4 v[4];\nvoid main() { gl_Position = v[0]; EmitVertex(); }",
       "size of array v declared as 4, but number of input vertices is 3\n"},
      {"in vec4 v[];\nvoid main() { gl_Position = v[4]; EmitVertex(); }",
       "geometry shader accesses element 4 of v, but only 3 input vertices\n"},
  };
  for (const auto& [body, message] : mismatches) {
    // Three sources but two stages: both geometry shaders are joined into one before the array v
    // is held against the primitive.
    EXPECT_FALSE(
        links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_GEOMETRY, points_out + body}, {VORL_SHADER_GEOMETRY, triangles}}))
        << body;
    EXPECT_NE(last_log.find(message), std::string::npos) << last_log;
  }

  // An evaluation shader after a control shader knows its patch size at link time; without one it does not.
  const std::string tcs = R"(#version 460
    layout(vertices = 3) out;
    void main() { gl_TessLevelOuter[0] = 1.0; gl_out[gl_InvocationID].gl_Position = vec4(0); })";
  const std::string tes = R"(#version 460
    layout(triangles) in;
    void main() { gl_Position = vec4(float(gl_PatchVerticesIn)); })";
  for (bool with_control : {false, true}) {
    // The list names the evaluation shader before the control shader that is added next. Each
    // source carries its stage, so the list need not follow the pipeline.
    std::vector<test_source> sources{{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_TESS_EVAL, tes}};
    if (with_control) sources.push_back({VORL_SHADER_TESS_CTRL, tcs});
    ASSERT_TRUE(links(sources)) << last_log;
    // Becomes true if any system value variable of the evaluation shader still stands for the
    // patch size. With the control shader the size is its `vertices = 3`, so nothing has to be
    // supplied at draw time and the variable is gone.
    bool system_value = false;
    for (const nir_variable& var : nir(VORL_SHADER_TESS_EVAL).variables_of(nir_var_system_value))
      system_value |= var.data.location == SYSTEM_VALUE_VERTICES_IN;
    EXPECT_EQ(system_value, !with_control);
  }
}

// Two smooth varyings make up three components and two flat ones make up two. The test first sorts
// the variables by slot and then looks at the name of the packed one.
TEST_F(varying_link, packing_shares_slots_only_within_an_interpolation_class) {
  // Each output depends on gl_VertexID, so none of them is a constant that could be moved into the
  // fragment shader.
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 460
    out float smooth_a; flat out float flat_b; flat out int flat_c; out vec2 smooth_d;
    void main() {
      float id = float(gl_VertexID);
      smooth_a = id; flat_b = 2.0 * id; flat_c = 3 * gl_VertexID; smooth_d = vec2(4.0 * id); gl_Position = vec4(0);
    })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 460
    in float smooth_a; flat in float flat_b; flat in int flat_c; in vec2 smooth_d;
    out vec4 c;
    void main() { c = vec4(smooth_a, flat_b, float(flat_c), smooth_d.x + smooth_d.y); })"}}))
      << last_log;
  // The outputs of one stage and the inputs of the next must be laid out alike, so the same checks
  // run on both sides.
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT}) {
    const nir_variable_mode mode = stage == VORL_SHADER_VERTEX ? nir_var_shader_out : nir_var_shader_in;
    // Each generic slot holds varyings of one class only, and the two classes fill two slots.
    std::map<int, std::set<bool>> flat_by_slot;
    for (const nir_variable& var : nir(stage).variables_of(mode)) {
      if (var.data.location < int(VARYING_SLOT_VAR0)) continue;
      // Works for merged variables too, because a packed name lists its members, as in
      // `packed:flat_b,flat_c`. It relies on the smooth varyings having no `flat_` in their names.
      const bool flat = std::string_view(var.name).find("flat_") != std::string_view::npos;
      flat_by_slot[var.data.location].insert(flat);
      // A flat float shares its variable with an int, so the joint variable has an integer base
      // type and the float travels as its bits.
      if (flat) EXPECT_EQ(var.type->base_type, GLSL_TYPE_INT) << var.name;
    }
    // Checked with an assertion that ends the test, so an interface with no generic variables
    // cannot slip through the loop that follows.
    ASSERT_EQ(flat_by_slot.size(), 2u) << shader_stage_name(stage);
    for (const auto& [slot, classes] : flat_by_slot) EXPECT_EQ(classes.size(), 1u) << slot;
    // The flat float and int are packed into one integer variable, which names both.
    const std::vector<std::string> names = packed_names(stage, mode);
    // Only the flat pair yields a packed name. The smooth varyings share their slot but add no
    // entry here.
    ASSERT_EQ(names.size(), 1u);
    // Either order of the members is accepted, since the order within a slot is not what the test
    // is about.
    EXPECT_TRUE(names[0] == "packed:flat_b,flat_c" || names[0] == "packed:flat_c,flat_b") << names[0];
  }
}

// Only the fragment stage interpolates: between earlier stages every varying is flat, so all share one class.
TEST_F(varying_link, varyings_that_no_fragment_stage_reads_pack_across_interpolation_classes) {
  // The geometry shader reads a smooth, a flat and a centroid scalar, and the fragment shader
  // reads none of them. All three outputs are used by the geometry shader, so none can be dropped
  // as unread.
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 460
    out float smooth_a; flat out int flat_b; centroid out float centroid_c;
    void main() { smooth_a = 1.0; flat_b = 2; centroid_c = 3.0; gl_Position = vec4(0); })"},
                     {VORL_SHADER_GEOMETRY, R"(#version 460
    layout(points) in;
    layout(points, max_vertices = 1) out;
    in float smooth_a[]; flat in int flat_b[]; centroid in float centroid_c[];
    void main() { gl_Position = vec4(smooth_a[0], flat_b[0], centroid_c[0], 0); EmitVertex(); })"},
                     {VORL_SHADER_FRAGMENT, fragment_sink}}))
      << last_log;
  // Collects the generic slots of the geometry inputs. Three scalars in one class need three
  // components of a single slot, while separate classes would need more slots. An empty set would
  // fail the count below, so the loop cannot pass for lack of variables.
  std::set<int> slots;
  for (const nir_variable& var : nir(VORL_SHADER_GEOMETRY).variables_of(nir_var_shader_in))
    if (var.data.location >= int(VARYING_SLOT_VAR0)) {
      slots.insert(var.data.location);
      EXPECT_EQ(var.data.interpolation, unsigned(INTERP_MODE_FLAT)) << var.name;
      EXPECT_FALSE(var.data.centroid) << var.name;
    }
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_EQ(packed_names(VORL_SHADER_GEOMETRY, nir_var_shader_in).size(), 1u);
}

// Here a vector may be divided between two slots if that fills the first one. The vec2 and vec3
// need five components in total, one more than a slot holds, so b has to be cut.
TEST_F(varying_link, vectors_that_cross_a_slot_are_split) {
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 460
    out vec2 a; out vec3 b; flat out dvec3 d;
    void main() { a = vec2(1); b = vec3(2); d = dvec3(3); gl_Position = vec4(0); })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 460
    in vec2 a; in vec3 b; flat in dvec3 d; out vec4 c;
    void main() { c = vec4(a, b.z, float(d.z)); })"}}))
      << last_log;
  // The order of the variable list does not matter here, so the names are sorted before they are
  // compared.
  std::vector<std::string> names = packed_names(VORL_SHADER_FRAGMENT, nir_var_shader_in);
  std::sort(names.begin(), names.end());
  // The vec2 leaves two components, which take b.xy; d starts a slot of its class and spills over into the next.
  EXPECT_EQ(names, (std::vector<std::string>{"packed:a,b.xy", "packed:b.z", "packed:d.xy", "packed:d.z"}));
}

// A driver that prefers aligned varyings gets each vec3 at the start of a slot, where it needs no packing.
TEST_F(varying_link, vec3_varyings_start_a_slot_where_the_driver_prefers_aligned_varyings) {
  // Must be set before `links()`, as the context is read while the program is linked. The change
  // ends with this test's fixture.
  core.constants.prefer_pot_aligned_varyings = true;
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 460
    out vec2 a; out vec3 b;
    void main() { a = vec2(1); b = vec3(2); gl_Position = vec4(0); })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 460
    in vec2 a; in vec3 b; out vec4 c;
    void main() { c = vec4(a, b.yz); })"}}))
      << last_log;
  // Compared as a whole list, so a failure prints the packed names that should not be there.
  EXPECT_EQ(packed_names(VORL_SHADER_FRAGMENT, nir_var_shader_in), std::vector<std::string>{});
  const nir_variable* b = variable(VORL_SHADER_FRAGMENT, nir_var_shader_in, "b");
  ASSERT_TRUE(b);
  // The vec2 occupies the first generic slot and leaves two components, too few for a vec3. With
  // alignment preferred b is not cut but moves to component 0 of the second slot, and so keeps its
  // own name.
  EXPECT_EQ(b->data.location, int(VARYING_SLOT_VAR0) + 1);
  EXPECT_EQ(b->data.component, 0u);
}

// On a driver that wants scalar code, each component of a varying is linked on its own: a constant one is folded
// into the consumer, and components that the consumer never reads take no room.
TEST_F(varying_link, scalar_drivers_fold_constant_and_unread_components) {
  // The outputs differ in kind: konst is the same for every vertex, while wide depends on
  // gl_VertexID and cannot be folded.
  const char* vs = R"(#version 460
    out vec4 konst; out vec4 wide;
    void main() { konst = vec4(0.25, 0.5, 0.75, 1.0); wide = vec4(gl_VertexID) * vec4(1, 2, 3, 4);
                  gl_Position = vec4(0); })";
  const char* fs = R"(#version 460
    in vec4 konst; in vec4 wide; out vec4 c;
    void main() { c = konst + vec4(wide.x); })";
  // Adds up the components of the generic variables in a stage, so the result shows how much is
  // passed on, however it is spread over the slots.
  const auto generic_components = [&](gl_shader_stage stage, nir_variable_mode mode) {
    unsigned components = 0;
    for (const nir_variable& var : nir(stage).variables_of(mode))
      if (var.data.location >= int(VARYING_SLOT_VAR0)) components += glsl_type_component_slots(var.type);
    return components;
  };
  // The contexts in the loop store a pointer to this object, so it is declared outside the loop
  // and outlives each of them.
  nir_shader_compiler_options scalar;
  scalar.lower_to_scalar = true;
  struct scalar_case {
    bool scalar_driver;
    unsigned components;  // on each side of the interface
  };
  // Without scalar code both vec4 varyings pass whole, 8 components. With it the four of konst
  // become constants in the fragment shader and wide.yzw are never read, which leaves only wide.x,
  // 1 component.
  for (const scalar_case& c : {scalar_case{false, 8}, scalar_case{true, 1}}) {
    SCOPED_TRACE(c.scalar_driver ? "scalar" : "vector");
    // A new context per case keeps the scalar option of one run out of the other.
    glsl_test_context context;
    // The option is set on both sides of the interface, as producer and consumer are each split
    // into components.
    if (c.scalar_driver)
      for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT})
        context.constants.compiler_options[stage].nir_options = &scalar;
    program = std::make_unique<test_program>(
        context, std::vector<test_source>{{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}});
    ASSERT_TRUE(program->link(context.ctx)) << program->log();
    EXPECT_EQ(generic_components(VORL_SHADER_VERTEX, nir_var_shader_out), c.components);
    EXPECT_EQ(generic_components(VORL_SHADER_FRAGMENT, nir_var_shader_in), c.components);
  }
}

// In ES the two sides of a varying may be declared with different precisions; the fragment input's wins.
TEST_F(varying_link, es_varyings_take_the_precision_of_the_fragment_input) {
  // The output is declared highp and the input mediump, so the check on the vertex side shows that
  // the input's choice was carried back to the producer.
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 300 es
    out highp vec4 v;
    void main() { v = vec4(gl_VertexID); gl_Position = vec4(0); })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 300 es
    precision mediump float;
    in mediump vec4 v; out vec4 c;
    void main() { c = v; })"}},
                    gl_api::es2))
      << last_log;
  // A vec4 fills its slot and needs no packing, so the output can still be found under its own
  // name.
  const nir_variable* output = variable(VORL_SHADER_VERTEX, nir_var_shader_out, "v");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->data.precision, GLSL_PRECISION_MEDIUM);
}

// Runs the same two shaders under two limits. The second run shows that nothing but the limit
// stood in the way.
TEST_F(varying_link, implicit_varyings_count_against_the_output_limit) {
  // Eight components make room for two vec4 varyings, while the shader has three.
  core.constants.stage[VORL_SHADER_VERTEX].max_output_components = 8;
  const char* vs = R"(#version 460
    out vec4 a; out vec4 b; out vec4 d;
    void main() { a = vec4(1); b = vec4(2); d = vec4(3); gl_Position = vec4(0); })";
  const char* fs = R"(#version 460
    in vec4 a; in vec4 b; in vec4 d; out vec4 c;
    void main() { c = a + b + d; })";
  EXPECT_FALSE(links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}}));
  // The 12 is three times four, for a, b and d. gl_Position is written too but is not counted,
  // else the message would say 16.
  EXPECT_NE(last_log.find("vertex shader uses too many output components (12 > 8)"), std::string::npos) << last_log;
  core.constants.stage[VORL_SHADER_VERTEX].max_output_components = 64;
  EXPECT_TRUE(links({{VORL_SHADER_VERTEX, vs}, {VORL_SHADER_FRAGMENT, fs}})) << last_log;
}

// Goes through the cases one after another with a new link each time: an unread output, an
// unwritten input under newer and older rules, outputs that share a location, and a control shader
// that reads its own output.
TEST_F(varying_link, unread_outputs_and_unwritten_inputs_are_demoted) {
  // Version 1.30 is used because an unwritten input there gives a warning and the link still
  // succeeds, so the resulting variables can be looked at.
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 130
    out vec4 used; out vec4 unread;
    void main() { used = vec4(1); unread = vec4(2); gl_Position = vec4(0); })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 130
    in vec4 used; in vec4 unwritten;
    void main() { gl_FragColor = used + unwritten; })"}}))
      << last_log;
  // The one varying that is both written and read stays. The others lose their place in the
  // interface, so a lookup by their mode finds nothing.
  EXPECT_TRUE(variable(VORL_SHADER_VERTEX, nir_var_shader_out, "used"));
  EXPECT_FALSE(variable(VORL_SHADER_VERTEX, nir_var_shader_out, "unread"));
  EXPECT_FALSE(variable(VORL_SHADER_FRAGMENT, nir_var_shader_in, "unwritten"));
  EXPECT_NE(last_log.find("warning: fragment shader varying unwritten not written by vertex shader"), std::string::npos)
      << last_log;

  // Before GLSL 1.30 an unwritten input fails the link.
  EXPECT_FALSE(links({{VORL_SHADER_VERTEX, "#version 120\nvoid main() { gl_Position = vec4(0); }"},
                      {VORL_SHADER_FRAGMENT, "#version 120\nvarying vec4 b;\nvoid main() { gl_FragColor = b; }"}},
                     gl_api::compat));
  EXPECT_NE(last_log.find("error: fragment shader varying b not written by vertex shader"), std::string::npos)
      << last_log;

  // Outputs that share a location by components are kept or demoted by the components that the consumer reads.
  ASSERT_TRUE(links({{VORL_SHADER_VERTEX, R"(#version 460
    layout(location = 0) out vec2 low; layout(location = 0, component = 2) out vec2 high;
    void main() { low = vec2(1); high = vec2(2); gl_Position = vec4(0); })"},
                     {VORL_SHADER_FRAGMENT, R"(#version 460
    layout(location = 0) in vec2 low; layout(location = 0, component = 2) in vec2 high; out vec4 c;
    void main() { c = vec4(high, 0, 1); })"}}))
      << last_log;
  // low covers components 0 and 1 of location 0 and high covers 2 and 3, and the fragment shader
  // uses only high. Were the decision made by whole location, low would be kept along with high.
  EXPECT_FALSE(variable(VORL_SHADER_VERTEX, nir_var_shader_out, "low"));
  EXPECT_TRUE(variable(VORL_SHADER_VERTEX, nir_var_shader_out, "high"));
  EXPECT_TRUE(variable(VORL_SHADER_FRAGMENT, nir_var_shader_in, "high"));
  // Both inputs have a matching output that is written, so removing the unread low must not
  // produce a warning.
  EXPECT_EQ(last_log, "");

  // A control shader reads its own outputs: one that only it reads stays an output.
  ASSERT_TRUE(
      links({{VORL_SHADER_VERTEX, "#version 460\nvoid main() { gl_Position = vec4(0); }"},
             {VORL_SHADER_TESS_CTRL, R"(#version 460
    layout(vertices = 3) out;
    out vec4 t[];
    void main() {
      t[gl_InvocationID] = vec4(1);
      barrier();
      gl_TessLevelOuter[0] = t[0].x;
      gl_out[gl_InvocationID].gl_Position = vec4(0);
    })"},
             {VORL_SHADER_TESS_EVAL, "#version 460\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0); }"}}))
      << last_log;
  // The evaluation shader never mentions t. The control shader reads t[0].x after the barrier, a
  // value that another invocation may have written, so the output must remain shared storage.
  EXPECT_TRUE(variable(VORL_SHADER_TESS_CTRL, nir_var_shader_out, "t"));
}

// An input that the producer leaves unwritten must not make the producer's own varyings dead: arithmetic on an
// undefined value may be folded away, and with it what the written varyings fed.
TEST_F(varying_link, unwritten_inputs_leave_the_written_varyings_alive) {
  // The shaders use built-ins such as gl_Vertex and gl_FragColor, which the compatibility API
  // provides.
  glsl_test_context compat(gl_api::compat);
  // Writes the colour, one texture coordinate and the position, but neither the secondary colour
  // nor the fog coordinate. Those are what the first two cases read in vain.
  const std::string fixed_function_vs = R"(#version 120
    void main() { gl_FrontColor = gl_Color; gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; })";
  struct unwritten_case {
    const char* what;
    std::string vs, fs;
    std::vector<int> kept;  // locations that both stages must keep
  };
  // In each case the fragment shader adds an unwritten input to a term that uses written ones.
  // `kept` lists only the written slots: in the colour case gl_Color is the unwritten input, so
  // the texture coordinate alone has to remain.
  const unwritten_case cases[] = {
      {"secondary colour",
       fixed_function_vs,
       "#version 120\nvoid main() { gl_FragColor = gl_Color * gl_TexCoord[0] + gl_SecondaryColor; }",
       {VARYING_SLOT_COL0, VARYING_SLOT_TEX0}},
      {"fog",
       fixed_function_vs,
       "#version 120\nvoid main() { gl_FragColor = gl_Color * gl_TexCoord[0] + gl_FogFragCoord; }",
       {VARYING_SLOT_COL0, VARYING_SLOT_TEX0}},
      {"colour",
       "#version 120\nvoid main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }",
       "#version 120\nvoid main() { gl_FragColor = gl_TexCoord[0] + gl_Color; }",
       {VARYING_SLOT_TEX0}},
      {"generic",
       "#version 130\nout vec4 used;\nvoid main() { used = gl_Vertex; gl_Position = gl_Vertex; }",
       "#version 130\nin vec4 used; in vec4 unwritten;\nvoid main() { gl_FragColor = used + unwritten; }",
       {VARYING_SLOT_VAR0}},
  };
  // Every case runs with and without the optimisation of varyings, since the written ones have to
  // come through in both.
  for (const unwritten_case& c : cases)
    for (bool optimise : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (optimise ? ", optimised" : ""));
      program = std::make_unique<test_program>(
          compat, std::vector<test_source>{{VORL_SHADER_VERTEX, c.vs}, {VORL_SHADER_FRAGMENT, c.fs}});
      // Read during the link, so it is set after the program is built and before `link()`.
      program->optimise_varyings = optimise;
      ASSERT_TRUE(program->link(compat.ctx)) << program->log();
      // Computes the slot masks of both stages anew from the linked code, so the checks below see
      // what the shaders read and write at the end and not what was noted earlier.
      for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT})
        nir_shader_gather_info(&nir(stage), nir_entrypoint_impl(&nir(stage)));
      // Both sides are tested, because a slot that is still written but no longer read would mean
      // that the fragment shader lost the term it fed.
      for (int location : c.kept) {
        EXPECT_TRUE(nir(VORL_SHADER_VERTEX).info.outputs_written & slot_bit(location)) << location;
        EXPECT_TRUE(nir(VORL_SHADER_FRAGMENT).info.inputs_read & slot_bit(location)) << location;
      }
    }
}

struct captured {
  std::vector<transform_feedback_output> outputs;
  std::vector<std::pair<std::string, int>> varyings;  // name, size
  unsigned stride0 = 0;
};

// A table of capture lists is linked against one vertex shader. The first row is examined in
// detail, the others only for success or for their message.
TEST_F(varying_link, transform_feedback_records_names_skips_and_errors) {
  // unwritten is read in main but never assigned, so it is a declared output for which there is no
  // value to capture.
  const char* vs = R"(#version 460
    out vec4 a; out float b[2]; out float unwritten;
    void main() { a = vec4(1); b[0] = 2.0; b[1] = 3.0; gl_Position = vec4(unwritten); })";
  struct xfb_case {
    std::vector<std::string> names;
    const char* message;  // null: links
  };
  // The array b has two elements, so b[0] and b[1] are valid and b[2] is the first index refused.
  // Naming two different elements is fine, but naming the same output twice is not.
  const xfb_case cases[] = {
      {{"a", "gl_SkipComponents2", "b[1]", "unwritten"}, nullptr},
      {{"a", "a"}, "Transform feedback varying a specified more than once."},
      {{"b[0]", "b[1]"}, nullptr},
      {{"b[2]"}, "Transform feedback varying b[2] has index 2, but the array size is 2."},
      {{"a[0]"}, "Transform feedback varying a[0] requested, but a is not an array."},
      {{"missing"}, "Transform feedback varying missing undeclared."},
  };
  for (const xfb_case& c : cases) {
    program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, vs}});
    // Capture names are resolved while linking, so the list is filled in after the shader has
    // compiled.
    program->program.xfb_varying_names = c.names;
    const bool linked = program->link(core.ctx);
    EXPECT_EQ(linked, !c.message) << c.names.front() << "\n" << program->log();
    if (c.message) {
      EXPECT_NE(program->log().find(c.message), std::string::npos) << program->log();
      continue;
    }
    // Picks out the row with four names for the detailed checks. A further row with four names
    // that links would be held against the same figures.
    if (c.names.size() != 4) continue;
    // Linked capture data hangs on the last stage before the fragment stage, which is the vertex
    // shader here, as the program has no other.
    const linked_transform_feedback& xfb = *program->program.last_vert_program->linked.transform_feedback;
    // a takes 4 words, the skip 2, b[1] one; the unwritten output takes room but has no output record.
    ASSERT_EQ(xfb.varyings.size(), 4u);
    EXPECT_EQ(xfb.varyings[1].size, 2);
    // Offsets of varyings are in bytes. a takes 16 and the skip of two words another 8, so b[1]
    // starts at 24 and unwritten at 28.
    EXPECT_EQ(xfb.varyings[2].offset, 24);
    EXPECT_EQ(xfb.varyings[3].offset, 28);
    // Strides in this record are in words: 4 for a, 2 skipped, 1 for b[1] and 1 for unwritten make
    // 8.
    EXPECT_EQ(xfb.buffers[0].stride, 8u);
    ASSERT_EQ(xfb.outputs.size(), 2u);
    EXPECT_EQ(xfb.outputs[0].num_components, 4u);
    // Output records count the destination in words, unlike the varyings: 4 for a plus 2 skipped
    // gives 6, the same place as byte 24.
    EXPECT_EQ(xfb.outputs[1].dst_offset, 6u);
    EXPECT_EQ(xfb.outputs[1].num_components, 1u);
    const nir_xfb_description* description = nir(VORL_SHADER_VERTEX).xfb_info;
    ASSERT_TRUE(description);
    // The description attached to the shader gives the stride in bytes, so the 8 words appear as
    // 32.
    EXPECT_EQ(description->buffers[0].stride, 32u);
  }

  // Without GL_ARB_transform_feedback3 the markers are names like any other, which no output has.
  glsl_test_context plain;
  // Switches off the one extension that gives the markers a meaning, and does so before the
  // programs are built with this context.
  plain.extensions[gl_extension::ARB_transform_feedback3] = false;
  for (const char* marker : {"gl_NextBuffer", "gl_SkipComponents1"}) {
    program = std::make_unique<test_program>(plain, std::vector<test_source>{{VORL_SHADER_VERTEX, vs}});
    // a is a valid name, so the error can only come from the marker after it.
    program->program.xfb_varying_names = {"a", marker};
    EXPECT_FALSE(program->link(plain.ctx)) << marker;
    EXPECT_NE(program->log().find("Transform feedback varying " + std::string(marker) + " undeclared."),
              std::string::npos)
        << program->log();
  }
}

// The offsets in the shader, and not the order of declaration, decide the order of the record. A
// second program then has two outputs that claim the same bytes.
TEST_F(varying_link, transform_feedback_qualifiers_order_and_check_the_capture) {
  program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
    layout(xfb_buffer = 0, xfb_offset = 16) out vec4 second;
    layout(xfb_buffer = 0, xfb_offset = 0) out vec4 first;
    layout(xfb_buffer = 1, xfb_offset = 4) out float other;
    void main() { second = vec4(1); first = vec4(2); other = 3.0; gl_Position = vec4(0); })"}});
  program->program.xfb_varying_names = {"ignored"};  // the shader's qualifiers take precedence
  ASSERT_TRUE(program->link(core.ctx)) << program->log();
  const linked_transform_feedback& xfb = *program->program.last_vert_program->linked.transform_feedback;
  // Three entries and not one show that the list given above was replaced by the outputs that
  // carry qualifiers.
  ASSERT_EQ(xfb.varyings.size(), 3u);
  // Sorted by buffer and then by offset: first at byte 0 of buffer 0, second at byte 16, then
  // other in buffer 1. The declaration has second ahead of first.
  EXPECT_EQ(xfb.varyings[0].name.string, "first");
  EXPECT_EQ(xfb.varyings[1].name.string, "second");
  EXPECT_EQ(xfb.varyings[1].offset, 16);
  EXPECT_EQ(xfb.varyings[2].name.string, "other");
  EXPECT_EQ(xfb.varyings[2].buffer_index, 1);
  EXPECT_EQ(xfb.active_buffers, 0b11u);
  // Two vec4 outputs fill bytes 0 to 31, which makes 32 bytes or 8 words.
  EXPECT_EQ(xfb.buffers[0].stride, 8u);

  // a covers bytes 0 to 15 and b bytes 0 to 3 of the same buffer, so the two overlap.
  program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
    layout(xfb_offset = 0) out vec4 a;
    layout(xfb_offset = 0) out float b;
    void main() { a = vec4(1); b = 2.0; gl_Position = vec4(0); })"}});
  EXPECT_FALSE(program->link(core.ctx));
  EXPECT_NE(program->log().find("xfb_offset (0) is causing aliasing."), std::string::npos) << program->log();
}

// The errors of placing varyings and captured outputs, and the limits that placement is checked against.
TEST_F(varying_link, placement_and_capture_errors) {
  // Passes no varyings on. It stands in front of geometry and control shaders that need a vertex
  // stage but take nothing from it.
  const std::string position_vs = "#version 460\nvoid main() { gl_Position = vec4(0); }";
  const std::string points_gs_head = "#version 460\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n";
  // Raises the component limits so that the array rows are decided by free slots. The 31 elements
  // need as many slots in a row. With x at location 1 only 2 to 31 are free behind it, 30 slots,
  // so the array does not fit. With x at 0 the slots 1 to 31 are free, just enough.
  const auto wide_interfaces = [](context_constants& c) {
    for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT}) {
      c.stage[stage].max_output_components = 512;
      c.stage[stage].max_input_components = 512;
    }
  };
  // A control shader that writes `vertex` per-vertex and `patch` per-patch vectors, and an evaluation shader that
  // reads them all.
  const auto patch_tcs = [](int vertex, int patch) {
    // The first two numbers size the arrays and the last two bound the loops, so each element is
    // written. With 30 per-vertex and 4 per-patch vectors the counts are 120 and 16 components,
    // which would be 136 if added together. With 31 per-patch vectors the count is 124, over the
    // limit of 120.
    return string_printf(
        "#version 460\nlayout(vertices = 3) out;\nout vec4 v[][%d];\npatch out vec4 p[%d];\n"
        "void main() { for (int i = 0; i < %d; i++) v[gl_InvocationID][i] = vec4(i);\n"
        "  for (int i = 0; i < %d; i++) p[i] = vec4(i); gl_TessLevelOuter[0] = 1.0; }",
        vertex, patch, vertex, patch);
  };
  const auto patch_tes = [](int vertex, int patch) {
    // The index is a uniform and unknown at link time, so no element can be dropped as unread and
    // the arrays keep their full size.
    return string_printf(
        "#version 460\nlayout(triangles) in;\nin vec4 v[][%d];\npatch in vec4 p[%d];\nuniform int i;\n"
        "void main() { gl_Position = v[0][i] + p[i]; }",
        vertex, patch);
  };
  // The last three members have defaults, so a row may stop after the message. One that sets
  // `buffer_mode` has to spell out the API and the limits before it, as the values are given in
  // order.
  struct placement_case {
    const char* what;
    std::vector<test_source> sources;
    std::vector<std::string> xfb_names;
    const char* message;  // null: links
    gl_api api = gl_api::core;
    // May be empty, which leaves the limits of the context as they are.
    std::function<void(context_constants&)> limits = {};
    GLenum buffer_mode = GL_INTERLEAVED_ATTRIBS;
  };
  // A stream 1 output may be written, but no fragment input may read it. A stride of 12 is no
  // multiple of the 8 bytes of a double. A vec2 at offset 4 ends at byte 12, past a stride of 8.
  // The mat2 has 4 components and so fails under a limit of 3 and fits one of 4. Nine dvec4
  // attributes count twice and ask for 18 slots of 16.
  const placement_case cases[] = {
      {"read output of stream 1",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_GEOMETRY,
         points_gs_head + "layout(stream = 1) out vec4 s;\nvoid main() { s = vec4(1); EmitStreamVertex(1); }"},
        {VORL_SHADER_FRAGMENT, "#version 460\nin vec4 s; out vec4 c;\nvoid main() { c = s; }"}},
       {},
       "output s is assigned to stream=1 but is linked to an input, which requires stream=0"},
      {"unread output of stream 1",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_GEOMETRY,
         points_gs_head + "layout(stream = 1) out vec4 s;\nvoid main() { s = vec4(1); EmitStreamVertex(1); }"},
        {VORL_SHADER_FRAGMENT, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1); }"}},
       {},
       nullptr},
      {"two streams in one buffer",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_GEOMETRY,
         points_gs_head + "layout(stream = 0) out vec4 a;\nlayout(stream = 1) out vec4 b;\n"
                          "void main() { a = vec4(1); EmitStreamVertex(0); b = vec4(2); EmitStreamVertex(1); }"}},
       {"a", "b"},
       "Transform feedback can't capture varyings belonging to different vertex streams in a single buffer. Varying "
       "b writes to buffer from stream 1, other varyings in the same buffer write from stream 0."},
      {"two streams in two buffers",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_GEOMETRY,
         points_gs_head + "layout(stream = 0) out vec4 a;\nlayout(stream = 1) out vec4 b;\n"
                          "void main() { a = vec4(1); EmitStreamVertex(0); b = vec4(2); EmitStreamVertex(1); }"}},
       {"a", "gl_NextBuffer", "b"},
       nullptr},
      {"capture without a vertex stage",
       {{VORL_SHADER_FRAGMENT, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1); }"}},
       {"c"},
       "Transform feedback varyings specified, but no vertex, tessellation, or geometry shader is present.\n"},
      {"double in a stride of 12",
       {{VORL_SHADER_VERTEX,
         "#version 460\nlayout(xfb_buffer = 0, xfb_stride = 12) out;\n"
         "layout(xfb_offset = 0) out double d;\nvoid main() { d = 1.0; gl_Position = vec4(0); }"}},
       {},
       "invalid qualifier xfb_stride=12 must be a multiple of 8 as its applied to a type that is or contains a "
       "double."},
      {"offset past an explicit stride",
       {{VORL_SHADER_VERTEX,
         "#version 460\nlayout(xfb_buffer = 0, xfb_stride = 8) out;\n"
         "layout(xfb_offset = 4) out vec2 v;\nvoid main() { v = vec2(1); gl_Position = vec4(0); }"}},
       {},
       "xfb_offset (12) overflows xfb_stride (8) for buffer (0)"},
      {"separate capture over its component limit",
       {{VORL_SHADER_VERTEX, "#version 460\nout mat2 m;\nvoid main() { m = mat2(1); gl_Position = vec4(0); }"}},
       {"m"},
       "Transform feedback varying m exceeds MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS.",
       gl_api::core,
       [](context_constants& c) { c.max_transform_feedback_separate_components = 3; },
       GL_SEPARATE_ATTRIBS},
      {"separate capture within its component limit",
       {{VORL_SHADER_VERTEX, "#version 460\nout mat2 m;\nvoid main() { m = mat2(1); gl_Position = vec4(0); }"}},
       {"m"},
       nullptr,
       gl_api::core,
       [](context_constants& c) { c.max_transform_feedback_separate_components = 4; },
       GL_SEPARATE_ATTRIBS},
      {"array around an explicit location",
       {{VORL_SHADER_VERTEX,
         "#version 460\nlayout(location = 1) out vec4 x; out vec4 arr[31];\n"
         "void main() { x = vec4(1); for (int i = 0; i < 31; i++) arr[i] = vec4(i);\n"
         "  gl_Position = vec4(0); }"},
        {VORL_SHADER_FRAGMENT,
         "#version 460\nlayout(location = 1) in vec4 x; in vec4 arr[31]; out vec4 c;\n"
         "uniform int i;\nvoid main() { c = x + arr[i]; }"}},
       {},
       "insufficient contiguous locations available for arr it is possible an array or struct could not be packed "
       "between varyings with explicit locations. Try using an explicit location for arrays and structs.",
       gl_api::core,
       wide_interfaces},
      {"array beside an explicit location",
       {{VORL_SHADER_VERTEX,
         "#version 460\nlayout(location = 0) out vec4 x; out vec4 arr[31];\n"
         "void main() { x = vec4(1); for (int i = 0; i < 31; i++) arr[i] = vec4(i);\n"
         "  gl_Position = vec4(0); }"},
        {VORL_SHADER_FRAGMENT,
         "#version 460\nlayout(location = 0) in vec4 x; in vec4 arr[31]; out vec4 c;\n"
         "uniform int i;\nvoid main() { c = x + arr[i]; }"}},
       {},
       nullptr,
       gl_api::core,
       wide_interfaces},
      {"per-patch outputs count apart from per-vertex ones",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_TESS_CTRL, patch_tcs(30, 4)},
        {VORL_SHADER_TESS_EVAL, patch_tes(30, 4)}},
       {},
       nullptr},
      {"per-patch outputs past their own limit",
       {{VORL_SHADER_VERTEX, position_vs},
        {VORL_SHADER_TESS_CTRL, patch_tcs(2, 31)},
        {VORL_SHADER_TESS_EVAL, patch_tes(2, 31)}},
       {},
       "tessellation control shader uses too many patch output components (124 > 120)"},
      {"dual-slot attributes count twice",
       {{VORL_SHADER_VERTEX,
         "#version 460\nin dvec4 d0, d1, d2, d3, d4, d5, d6, d7, d8;\n"
         "void main() { gl_Position = vec4(d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7 + d8); }"}},
       {},
       "attempt to use 18 vertex attribute slots only 16 available "},
      {"ES fragment inputs counted in vectors",
       {{VORL_SHADER_VERTEX,
         "#version 300 es\nout vec4 a, b, d;\n"
         "void main() { a = vec4(gl_VertexID); b = a * 2.0; d = a * 3.0; gl_Position = a; }"},
        {VORL_SHADER_FRAGMENT,
         "#version 300 es\nprecision mediump float;\nin vec4 a, b, d; out vec4 c;\n"
         "void main() { c = a + b + d; }"}},
       {},
       "fragment shader uses too many input vectors (3 > 2)",
       gl_api::es2,
       [](context_constants& c) { c.stage[VORL_SHADER_FRAGMENT].max_input_components = 8; }},
      {"fragment position, facing and point coordinate are free",
       {{VORL_SHADER_VERTEX, "#version 460\nout vec4 a;\nvoid main() { a = vec4(gl_VertexID); gl_Position = a; }"},
        {VORL_SHADER_FRAGMENT,
         "#version 460\nin vec4 a; out vec4 c;\n"
         "void main() { c = a + gl_FragCoord + vec4(gl_PointCoord, float(gl_FrontFacing), 0); }"}},
       {},
       nullptr,
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_FRAGMENT].max_input_components = 4; }},
      {"fragment inputs counted in components",
       {{VORL_SHADER_VERTEX,
         "#version 460\nout vec4 a, b;\nvoid main() { a = vec4(gl_VertexID); b = a * 2.0; gl_Position = a; }"},
        {VORL_SHADER_FRAGMENT, "#version 460\nin vec4 a, b; out vec4 c;\nvoid main() { c = a + b; }"}},
       {},
       "fragment shader uses too many input components (8 > 4)",
       gl_api::core,
       [](context_constants& c) { c.stage[VORL_SHADER_FRAGMENT].max_input_components = 4; }},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so a limit lowered by one row does not reach the next.
    glsl_test_context context(c.api);
    // On the input limits: ES counts vectors, so 8 components allow 2 while the shader reads 3. On
    // the desktop two vec4 inputs make 8 against 4. The row with gl_FragCoord, gl_PointCoord and
    // gl_FrontFacing fits into 4, because only the vec4 a is counted.
    if (c.limits) c.limits(context.constants);
    program = std::make_unique<test_program>(context, c.sources);
    // Keeps compile errors out of the picture: the messages in the table are the linker's, and a
    // row whose source is broken should stop the test here.
    ASSERT_TRUE(program->compiled) << program->compile_log;
    program->program.xfb_varying_names = c.xfb_names;
    // With separate attributes each captured varying goes to a buffer of its own, and it is then
    // checked against the component limit that the mat2 rows set.
    program->program.xfb_buffer_mode = c.buffer_mode;
    const bool linked = program->link(context.ctx);
    EXPECT_EQ(linked, !c.message) << program->log();
    if (c.message) EXPECT_NE(program->log().find(c.message), std::string::npos) << program->log();
    // Only the row with gl_NextBuffer has three names, so it alone reaches the checks below. A new
    // row with three names that links would be measured by them too.
    if (!linked || c.xfb_names.size() != 3) continue;
    // After gl_NextBuffer the capture goes on in the next buffer, from its own stream.
    const linked_transform_feedback& xfb = *program->program.last_vert_program->linked.transform_feedback;
    // The marker has an entry of its own between a and b, so b is found at index 2.
    ASSERT_EQ(xfb.varyings.size(), 3u);
    EXPECT_EQ(xfb.varyings[2].buffer_index, 1);
    EXPECT_EQ(xfb.active_buffers, 0b11u);
    EXPECT_EQ(xfb.buffers[1].stream, 1u);
  }
}

// Programs from SPIR-V declare their capture in the shader, which the record then follows.
TEST(transform_feedback_from_nir, record_follows_the_shaders_description) {
  // Uses another fixture, as the function under test is called directly and not by way of a full
  // link.
  interface_fixture f;
  ASSERT_TRUE(f.add(VORL_SHADER_VERTEX, R"(#version 460
    layout(xfb_buffer = 1, xfb_offset = 8, xfb_stride = 32) out vec2 b;
    layout(xfb_buffer = 0, xfb_offset = 0, xfb_stride = 16) out vec4 a;
    void main() { a = vec4(1); b = vec2(2); gl_Position = vec4(0); })"));
  // Set by hand, since no link step runs here to do it. The assertions below read the record from
  // this same vertex stage.
  f.program.last_vert_program = &f.stage(VORL_SHADER_VERTEX);
  // One leftover name goes in and two must come out, so the old list is replaced and not added to.
  f.program.xfb_varying_names = {"stale"};
  link_assign_xfb_resources_from_nir(f.context.constants, f.program);
  const linked_transform_feedback& xfb = *f.stage(VORL_SHADER_VERTEX).linked.transform_feedback;
  EXPECT_EQ(f.program.xfb_varying_names.size(), 2u);
  // The program keeps the declared stride in bytes, while the record below has the same 32 bytes
  // as 8 words. b itself ends at byte 16, so the stride comes from the qualifier and not from the
  // size of the contents.
  EXPECT_EQ(f.program.xfb_buffer_stride[1], 32u);
  EXPECT_EQ(xfb.active_buffers, 0b11u);
  EXPECT_EQ(xfb.buffers[1].stride, 8u);
  ASSERT_EQ(xfb.varyings.size(), 2u);
  // a comes first although b is declared first, because the entries follow the buffers: a is in
  // buffer 0, b in buffer 1.
  EXPECT_EQ(xfb.varyings[0].type, GL_FLOAT_VEC4);
  EXPECT_EQ(xfb.varyings[1].type, GL_FLOAT_VEC2);
  EXPECT_EQ(xfb.varyings[1].offset, 8);
  EXPECT_EQ(xfb.varyings[1].buffer_index, 1);
  ASSERT_EQ(xfb.outputs.size(), 2u);
  // Four components of a and two of b make 6. Adding them up leaves open which of the two output
  // records comes first.
  unsigned components = 0;
  for (const transform_feedback_output& output : xfb.outputs) components += output.num_components;
  EXPECT_EQ(components, 6u);
}

// A built-in output that the driver alters is captured from a copy that the shader makes of it.
TEST_F(varying_link, captured_builtins_that_the_driver_alters_are_copied) {
  // A mask with one bit for each output slot that the driver changes after the shader has written
  // it. Only the position is marked, and only for vertex shaders.
  core.constants.compiler_options[VORL_SHADER_VERTEX].xfb_copied_builtin_outputs = uint64_t{1} << VARYING_SLOT_POS;
  program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
    void main() { gl_Position = vec4(1, 2, 3, 4); })"}});
  program->program.xfb_varying_names = {"gl_Position"};
  ASSERT_TRUE(program->link(core.ctx)) << program->log();
  const linked_transform_feedback& xfb = *program->program.last_vert_program->linked.transform_feedback;
  ASSERT_EQ(xfb.outputs.size(), 1u);
  // A register in the generic range shows that the capture reads the copy and not the position
  // slot.
  EXPECT_GE(xfb.outputs[0].output_register, unsigned(VARYING_SLOT_VAR0));
  EXPECT_EQ(xfb.outputs[0].num_components, 4u);
  // The recorded name is still the one that was asked for, so the copy does not show in it.
  EXPECT_EQ(xfb.varyings.at(0).name.string, "gl_Position");
  // Runs the linked shader and reads the captured register, which shows that the copy really is
  // written. The position is (1, 2, 3, 4), so component c must hold c + 1, counted from where the
  // copy starts in its slot.
  const nir_run_result run = nir_interpret(&nir(VORL_SHADER_VERTEX));
  for (unsigned c = 0; c < 4; c++)
    EXPECT_EQ(run.output_float(int(xfb.outputs[0].output_register), xfb.outputs[0].component_offset + c), float(c + 1));
}

// Clip and cull distances share one array, the cull distances after the clip distances.
TEST_F(varying_link, captured_cull_distances_follow_the_clip_distances) {
  // `offset` counts components within the shared array, starting from the first clip distance.
  struct distance_case {
    const char* name;
    unsigned components, offset;
  };
  // The two clip distances take components 0 and 1, so the cull distance lands on 2. Capturing the
  // whole clip array gives two components from 0, and naming its second element gives one
  // component from 1.
  for (const distance_case& c : {distance_case{"gl_CullDistance", 1, 2}, distance_case{"gl_ClipDistance[1]", 1, 1},
                                 distance_case{"gl_ClipDistance", 2, 0}}) {
    program = std::make_unique<test_program>(core, std::vector<test_source>{{VORL_SHADER_VERTEX, R"(#version 460
      out float gl_ClipDistance[2]; out float gl_CullDistance[1];
      void main() { gl_ClipDistance[0] = 1.0; gl_ClipDistance[1] = 2.0; gl_CullDistance[0] = 3.0;
                    gl_Position = vec4(0); })"}});
    program->program.xfb_varying_names = {c.name};
    ASSERT_TRUE(program->link(core.ctx)) << c.name << "\n" << program->log();
    const linked_transform_feedback& xfb = *program->program.last_vert_program->linked.transform_feedback;
    ASSERT_EQ(xfb.outputs.size(), 1u) << c.name;
    // The register is the first clip distance slot in every case, also when the cull distance is
    // captured, so only the offset tells them apart.
    EXPECT_EQ(xfb.outputs[0].output_register, unsigned(VARYING_SLOT_CLIP_DIST0)) << c.name;
    EXPECT_EQ(xfb.outputs[0].component_offset, c.offset) << c.name;
    EXPECT_EQ(xfb.outputs[0].num_components, c.components) << c.name;
    // The type is that of a single element, even where the whole array of two is captured.
    EXPECT_EQ(xfb.varyings.at(0).type, GL_FLOAT) << c.name;
  }
}

}  // namespace
}  // namespace brelind
