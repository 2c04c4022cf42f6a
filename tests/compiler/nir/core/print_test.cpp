/*
 * Pins down the exact text that the printer gives for whole shaders, single instructions and
 * transform feedback descriptions. Each test builds its input by hand, prints it to a string, and
 * compares either the whole text or the one line that matters. Value and block numbers in the
 * expected strings follow the order in which the code builds things, so a value added in the
 * middle of a test renumbers those after it. Whole-shader tests on the fixture also need the
 * shader to be valid once the body is done, as the fixture checks that at the end.
 */
#include "compiler/nir/core/xfb_description.h"
#include "shader_fixture.h"
#include "support/nir/test_shader.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

using nir_print = shader_fixture;

TEST_F(nir_print, whole_shader) {
  // Bits 0, 1, 2, 5, 7 and 8 are set. Neighbours are joined into ranges, which gives 0-2,5,7-8.
  b.shader->info.inputs_read = 0b1'1010'0111;
  // Bit 32 is the lowest bit of the second 32-bit word. The words are printed highest first, so
  // the 1 stands in the third of the four groups.
  b.shader->info.system_values_read.set(32);
  nir_variable* color = nir_variable_create(b.shader, nir_var_shader_in, glsl_vec2_type, "color");
  color->data.location = VARYING_SLOT_VAR0;
  // The component shifts the letters shown after the slot: a vec2 that starts at 2 prints as .zw,
  // and the float below, which copies this data, as .z.
  color->data.component = 2;
  // A second variable with a name already taken is told apart by a suffix, color#1.
  nir_variable_create(b.shader, nir_var_shader_in, glsl_float_type, "color")->data = color->data;
  // Without a name a variable prints as #0, and the location of a uniform stays a plain number. It
  // is created last but printed first, ahead of the inputs.
  nir_variable_create(b.shader, nir_var_uniform, glsl_mat4_type, nullptr)->data.location = 1234;
  nir_def* value = b.load(color);
  b.if_then(condition(),
            [&] { b.store_output(b.fmul(value, 1.0), -1, {.io_semantics = {.location = FRAG_RESULT_DATA0}}); });

  // Two adjacent raw strings are joined without a newline between them, so the @store_output text
  // is one printed line. Constants take the form that their user reads: 1.0 goes into fmul and
  // shows only as a float, while the offset -1 shows as signed and unsigned integers.
  EXPECT_EQ(nir_shader_to_string(b.shader), R"(shader: VORL_SHADER_FRAGMENT
internal: true
next_stage: VORL_SHADER_VERTEX
inputs_read: 0-2,5,7-8
system_values_read: 0x00000000'00000000'00000001'00000000
subgroup_size: 0
decl_var uniform INTERP_MODE_NONE none mat4 #0 (1234, 0, 0)
decl_var shader_in INTERP_MODE_SMOOTH none vec2 color (VARYING_SLOT_VAR0.zw, 0, 0)
decl_var shader_in INTERP_MODE_SMOOTH none float color#1 (VARYING_SLOT_VAR0.z, 0, 0)
decl_function main () (entrypoint)

impl main {
    block b0:  // preds:
    32    %0 = deref_var &color (shader_in vec2)
    32x2  %1 = @load_deref (%0) (access=none)
    1     %2 = @load_front_face
               // succs: b1 b2
    if %2 {
        block b1:  // preds: b0
        32    %3 = load_const (0x3f800000 = 1.000000)
        32x2  %4 = fmul %1, %3 (1.000000).xx
        32    %5 = load_const (0xffffffff = -1 = 4294967295)
                   @store_output (%4, %5 (0xffffffff)) (base=0, range=0, wrmask=xy, component=0, )"
                                            R"(src_type=float32, io location=FRAG_RESULT_DATA0 slots=1, xfb(), xfb2())
                   // succs: b3
    } else {
        block b2:  // preds: b0, succs: b3
    }
    block b3:  // preds: b1 b2, succs: b4
    block b4:
}

)");
}

}  // namespace

}  // namespace brelind

namespace brelind {
namespace {

// Each instruction alone, so that no value is known to be used as a float or as an integer.
TEST_F(nir_print, instruction_texts) {
  // Instructions are gathered here with their texts and compared only once all have been built, so
  // the numbers depend on the order of the statements below, including values that are built but
  // not listed.
  std::vector<std::pair<nir_def*, std::string>> cases;
  auto expect = [&](nir_def* value, std::string_view text) {
    cases.emplace_back(value, text);
    return value;
  };
  // In 8 bits 200 is also 200 - 256 = -56, so both readings are shown.
  expect(b.imm_int(200, 8), "8     %0 = load_const (0xc8 = -56 = 200)");
  // Read as a float, the bit pattern 3 is a tiny denormal, which six decimals round to 0.000000.
  // The same constant prints as 0.000000 in fadd and as 0x3 in iadd, since the operation that
  // reads it picks the form.
  nir_def* three = expect(b.imm_int(3), "32    %1 = load_const (0x00000003 = 0.000000)");
  expect(b.imm_bool(true), "1     %2 = load_const (true)");
  // A vector is printed as one list for each reading: hexadecimal, float, signed and unsigned. The
  // half 0xc000 is -2.0, and as an integer 49152 - 65536 = -16384.
  expect(b.imm({{0x3c00}, {0xc000}}, 16),
         "16x2  %3 = load_const (0x3c00, 0xc000) = (1.000000, -2.000000) = (+15360, -16384) = (15360, 49152)");
  expect(b.imm_float(2.0, 64), "64    %4 = load_const (0x4000000000000000 = 2.000000 = 4611686018427387904)");
  // The builder passes this flag on to what it builds next, shown as the "!" after fadd. It must
  // be cleared again or the iadd below would carry the mark too.
  b.exact = true;
  expect(b.fadd(three, three), "32    %5 = fadd! %1 (0.000000), %1 (0.000000)");
  b.exact = false;
  nir_def* sum = expect(b.iadd(three, three), "32    %6 = iadd.nsw %1 (0x3), %1 (0x3)");
  // Set after the text was listed, which works because the comparison comes later; the expected
  // text already has .nsw.
  sum->as<nir_alu_instr>()->no_signed_wrap = true;

  const glsl_field_record field = {.type = glsl_int_type, .name = "x"};
  const glsl_type* record = glsl_struct_type_get({&field, 1}, "S");
  nir_variable* block = nir_variable_create(b.shader, nir_var_mem_ssbo, record, "v");
  // The deref_var made in the argument takes %7 without a case of its own, which is why the cast
  // is %8.
  nir_deref_instr* cast = b.deref_cast(&b.deref_var(block)->def, nir_var_mem_ssbo, record, 0);
  expect(&cast->def, "32    %8 = deref_cast (S *)%7 (ssbo S)  (ptr_stride=0, align_mul=0, align_offset=0)");
  // Besides its direct parent %8, a deref prints its whole path after the slashes, starting from
  // the value under the cast, %7.
  expect(&b.deref_struct(cast, 0)->def, "32    %9 = deref_struct &%8->x (ssbo int)  // &((S *)%7)->x");

  // Enumerated indices outside their tables.
  expect(b.ssbo_atomic(0, 0, three, {.atomic_op = nir_atomic_op(16)}),
         "32    %12 = @ssbo_atomic (%10 (0x0), %11 (0x0), %1 (0x3)) (access=none, atomic_op=ordered_add)");
  // Here the number has no name at all, so nothing follows the equals sign. The two literal zeros
  // become constants %13 and %14, hence the result %15.
  expect(b.ssbo_atomic(0, 0, three, {.atomic_op = nir_atomic_op(17)}),
         "32    %15 = @ssbo_atomic (%13 (0x0), %14 (0x0), %1 (0x3)) (access=none, atomic_op=)");
  const struct {
    uint32_t type;
    const char* name;
  } descriptors[] = {
      {0, "sampler"}, {9, "SSBO"}, {1000138000, "inline-UBO"}, {1000150000, "accel-struct"}, {11, "unknown"}};
  for (const auto& [type, name] : descriptors) {
    // The index is read from the value, not written out, so these texts hold however many values
    // come before them.
    nir_def* index = b.vulkan_resource_index(three, {.desc_type = type});
    cases.emplace_back(index, "32    %" + std::to_string(index->index) + " = @vulkan_resource_index (%1 (0x3)) " +
                                  "(desc_set=0, binding=0, desc_type=" + name + ")");
  }
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(nir_instr_to_string(value->parent_instr), text);
    // Printing to a file must give the same text as printing to a string.
    EXPECT_EQ(memstream_capture([&](FILE* file) { nir_print_instr(value->parent_instr, file); }), text);
  }
}

// Only the usual IO loads and stores name their location and the variable that they access; the others print the
// location's number.
TEST(nir_print_io, names_locations_and_variables_only_of_the_usual_loads_and_stores) {
  nir_test_shader s(VORL_SHADER_TESS_CTRL);
  nir_builder& b = s.b;
  // This name can appear only in the trailing comment of an access to the same slot, so the lines
  // below show which accesses looked the variable up.
  nir_variable_create_at_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec4_type)->name = "colour";
  const nir_intrinsic_args io = {.io_semantics = {.location = VARYING_SLOT_VAR0, .num_slots = 1}};
  nir_def* zero = b.imm_int(0);
  b.load_per_vertex_output(zero, zero, io);
  b.load_output(zero, io);
  b.store_per_vertex_output(b.imm_fvec({0, 0, 0, 0}), zero, zero, io);
  const std::string text = nir_shader_to_string(b.shader);
  // Each text runs up to the end of its line. That proves that the first access, printed with the
  // number 32, has no variable name after it, and that the other two have one.
  for (const char* line : {"dest_type=float32, io location=32 slots=1)\n",
                           "dest_type=float32, io location=VARYING_SLOT_VAR0 slots=1)  // colour\n",
                           "src_type=float32, io location=VARYING_SLOT_VAR0 slots=1)  // colour\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// Back-end rows print their own indices: the ways a resource handle is reached by name, and an input's location
// for the coefficients of its interpolation.
TEST(nir_print_io, back_end_rows_name_their_indices) {
  nir_test_shader s(VORL_SHADER_FRAGMENT);
  nir_builder& b = s.b;
  nir_def* zero = b.imm_int(0);
  // The flags are joined by bars in the order of their names, and the bit without a name, 1u << 6,
  // adds "unknown". With no flag set, as in the next call, the text is 0.
  b.resource_intel(zero, zero, zero, zero,
                   {.resource_access_intel = NIR_RESOURCE_INTEL_BINDLESS | NIR_RESOURCE_INTEL_NON_UNIFORM | 1u << 6});
  b.resource_intel(zero, zero, zero, zero);
  b.load_coefficients_orx(zero, {.io_semantics = {.location = VARYING_SLOT_VAR0, .num_slots = 1}});
  const std::string text = nir_shader_to_string(b.shader);
  for (const char* expected :
       {"resource_intel=bindless|non-uniform|unknown, resource_block_intel=0)\n",
        "resource_intel=0, resource_block_intel=0)\n", ", io location=VARYING_SLOT_VAR0 slots=1)\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

// The results of a function line up at the width of its largest value index: ten values need one digit.
TEST_F(nir_print, results_line_up_at_the_largest_index) {
  // The indices run from 0 to 9 but the count is 10. A width taken from the count would be one
  // column wider, and neither line below would match.
  for (int i = 0; i < 10; ++i) b.imm_int(i);
  const std::string text = nir_shader_to_string(b.shader);
  EXPECT_NE(text.find("\n    32    %0 = load_const (0x00000000 = 0.000000)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    32    %9 = load_const (0x00000009 = 0.000000)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

std::string dump(const nir_xfb_description& xfb) {
  return memstream_capture([&](FILE* file) { nir_xfb_description_dump(&xfb, file); });
}

TEST(xfb_description_dump, lists_the_buffers_written_and_every_output) {
  nir_xfb_description xfb;
  // An empty description still prints its three totals, but no line for a buffer or an output.
  EXPECT_EQ(dump(xfb), "buffers_written: 0x0\nstreams_written: 0x0\noutput_count: 0\n");

  // Buffer 1 is not written, so its stride is not shown.
  xfb.buffers_written = 0b101;
  xfb.streams_written = 0b11;
  // Each entry is a stride and a varying count. Mask 0b101 selects entries 0 and 2, so the pair
  // {12, 3} must not show up, and buffer 2 takes stream 1 from the table below.
  xfb.buffers = {{{16, 1}, {12, 3}, {8, 2}, {}}};
  xfb.buffer_to_stream = {0, 0, 1, 0};
  xfb.outputs = {{.offset = 4, .buffer = 0, .location = 32, .component_mask = 0b110, .component_offset = 1},
                 {.offset = 0, .buffer = 2, .location = 0, .high_16bits = true, .component_mask = 0xf}};
  EXPECT_EQ(dump(xfb), R"(buffers_written: 0x5
streams_written: 0x3
buffer0: stride=16 varying_count=1 stream=0
buffer2: stride=8 varying_count=2 stream=1
output_count: 2
output0: buffer=0, offset=4, location=32, high_16bits=0, component_offset=1, component_mask=0x6
output1: buffer=2, offset=0, location=0, high_16bits=1, component_offset=0, component_mask=0xf
)");
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The header of a geometry shader, declarations with every kind of part, and a function declared without a body.
TEST(nir_print_header, and_declarations_of_every_kind) {
  // Declared before the shader and so destroyed after it, as the variables of the shader point to
  // types.
  const glsl_type_cache_reference types;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, nullptr);
  const tree_ptr<nir_shader> owner(b.shader);
  shader_info& info = b.shader->info;
  info.name = "gs";
  info.num_textures = 2;
  info.inputs_read_16bit = 0x3;
  info.patch_outputs_written = 0x10;
  info.samplers_used.set(0);
  // Bits 1 and 33 are both bit 1 of their own 32-bit word, giving 0x00000002'00000002.
  info.images_used.set(1).set(33);
  info.xfb_stride = {16, 0, 0, 0};
  info.clip_distance_array_size = 4;
  info.gs.output_primitive = VORL_PRIM_TRIANGLE_STRIP;
  // A primitive value without a name prints as UNKNOWN.
  info.gs.input_primitive = vorl_prim(11);
  info.gs.vertices_out = 3;
  info.gs.invocations = 1;
  info.gs.vertices_in = 3;
  info.gs.uses_end_primitive = true;
  info.gs.active_stream_mask = 1;

  nir_variable* image = nir_variable_create(b.shader, nir_var_image,
                                            glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), "img");
  // The qualifiers come out in the printer's own order, coherent before readonly, whatever the
  // order of the flags here.
  image->data.access = gl_access_qualifier(ACCESS_NON_WRITEABLE | ACCESS_COHERENT);
  image->data.image_format = PIPE_FORMAT_R8G8B8A8_UNORM;
  image->data.binding = 3;
  nir_variable* unnamed_format = nir_variable_create(b.shader, nir_var_image, image->type, "raw");
  unnamed_format->data.image_format = PIPE_FORMAT_COUNT;
  nir_variable* weights = nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(glsl_float_type, 2), "w");
  weights->data.precision = GLSL_PRECISION_MEDIUM;
  weights->data.location = 7;
  nir_constant* elements[2];
  for (unsigned i = 0; i < 2; i++) {
    elements[i] = tree_new<nir_constant>(weights);
    // Gives 1.5 and 2.5. An array's initialiser prints each element in braces of its own.
    elements[i]->values[0] = nir_const_value_for_float(i + 1.5, 32);
  }
  weights->constant_initializer = tree_new<nir_constant>(weights);
  weights->constant_initializer->elements = elements;
  nir_variable* sampler = nir_variable_create(b.shader, nir_var_uniform, glsl_bare_sampler_type(), "s");
  sampler->data.sampler_inline = true;
  // Mode 3 prints as repeat. The state of an inline sampler stands where another variable would
  // show its initialiser, and the member left unset here prints as false.
  sampler->data.sampler_addressing_mode = 3;
  sampler->data.sampler_filter_linear = true;
  nir_variable* position = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, nullptr);
  position->data.location = VARYING_SLOT_POS;
  position->data.invariant = true;

  nir_function* helper = nir_function_create(b.shader, "helper");
  // The bit size comes first, then the number of components if it is more than one: 32x4 v. The
  // return parameter has no name and ends in the word return.
  nir_parameter params[] = {{.num_components = 4, .bit_size = 32, .name = "v"},
                            {.num_components = 1, .bit_size = 16, .is_return = true}};
  helper->params = params;
  helper->dont_inline = true;

  // Members of the shader information left at zero get no line, apart from subgroup_size.
  // Declarations are grouped by mode and not by creation, so the uniforms come first although the
  // images were made before them.
  EXPECT_EQ(nir_shader_to_string(b.shader), R"(shader: VORL_SHADER_GEOMETRY
name: gs
internal: true
next_stage: VORL_SHADER_VERTEX
num_textures: 2
inputs_read_16bit: 0x0003
patch_outputs_written: 0x00000010
samplers_used: 0x00000001
images_used: 0x00000002'00000002
subgroup_size: 0
xfb_stride: {16, 0, 0, 0}
clip_distance_array_size: 4
output_primitive: TRIANGLE_STRIP
input_primitive: UNKNOWN
vertices_out: 3
invocations: 1
vertices_in: 3
uses_end_primitive: true
active_stream_mask: 0x01
decl_var uniform INTERP_MODE_NONE none mediump float[2] w (7, 0, 0) = { { 1.500000 }, { 2.500000 } }
decl_var uniform INTERP_MODE_NONE none sampler s (0, 0, 0) = { repeat, false, linear }
decl_var invariant shader_out INTERP_MODE_SMOOTH none vec4 #0 (VARYING_SLOT_POS.xyzw, 0, 0)
decl_var image INTERP_MODE_NONE coherent readonly PIPE_FORMAT_R8G8B8A8_UNORM image2D img (0, 0, 3)
decl_var image INTERP_MODE_NONE none ??? image2D raw (0, 0, 0)
decl_function main () (entrypoint)

impl main {
    block b0:  // preds:, succs: b1
    block b1:
}

decl_function helper (32x4 v, 16 return) (noinline)
)");
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// After divergence analysis blocks and loops carry their mark and the results take four more columns; a loop prints
// its continue construct only when it has one, and an if its selection hint.
TEST_F(nir_print, loops_hints_and_divergence_marks) {
  // Only the flag is set; no analysis runs here. The marks therefore show the values that the
  // records were created with, apart from the two changed by hand below.
  b.shader->info.divergence_analysis_run = true;
  nir_loop* plain = nir_push_loop(b);
  b.break_if(condition());
  nir_pop_loop(b, plain);
  nir_loop* with_continue = nir_push_loop(b);
  nir_if* branch = b.if_then(condition(), [&] { b.jump(nir_jump_break); });
  branch->control = nir_selection_control_dont_flatten;
  // What is built from here to the pop goes into the continue construct. Its block b10 then jumps
  // back to the header b6, whereas in the plain loop the last body block b4 does so itself.
  nir_push_continue(b, with_continue);
  output(b.imm_int(1));
  nir_pop_loop(b, with_continue);
  plain->header()->divergent = true;
  // Cleared here, this makes the second loop print as con, while the first, left alone, prints as
  // div.
  with_continue->has_divergent_break = false;
  // A block whose instructions give no value lines nothing up.
  EXPECT_EQ(nir_shader_to_string(b.shader), R"(shader: VORL_SHADER_FRAGMENT
internal: true
next_stage: VORL_SHADER_VERTEX
subgroup_size: 0
divergence_analysis_run: true
decl_function main () (entrypoint)

impl main {
    con block b0:  // preds:, succs: b1
    div loop {
        div block b1:      // preds: b0 b4
        div 1     %0 = @load_front_face
                       // succs: b2 b3
        if %0 {
            con block b2:// preds: b1
            break
            // succs: b5
        } else {
            con block b3:  // preds: b1, succs: b4
        }
        con block b4:  // preds: b3, succs: b1
    }
    con block b5:  // preds: b2, succs: b6
    con loop {
        con block b6:      // preds: b5 b10
        div 1     %1 = @load_front_face
                       // succs: b7 b8
        if %1  // don't flatten {
            con block b7:// preds: b6
            break
            // succs: b11
        } else {
            con block b8:  // preds: b6, succs: b9
        }
        con block b9:  // preds: b8, succs: b10
    } continue {
        con block b10:     // preds: b9
        div 32    %2 = load_const (0x00000001 = 0.000000)
        div 32    %3 = load_const (0x00000000)
                       @store_output (%2 (0.000000), %3 (0x0)) (base=0, range=0, wrmask=x, component=0, )"
                                            R"(src_type=float32, io location=FRAG_RESULT_DEPTH slots=1, xfb(), xfb2())
                       // succs: b6
    }
    con block b11:  // preds: b7, succs: b12
    block b12:
}

)");
}

}  // namespace
}  // namespace brelind
