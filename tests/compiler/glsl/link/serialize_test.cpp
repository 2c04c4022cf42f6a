/*
 * Turns linked programs into bytes, loads the bytes into a fresh program and compares the two. One
 * program is assembled by hand so that its records point at one another in known ways; another
 * comes from a real link. Equality is judged mostly by serializing the restored program again and
 * comparing bytes, with separate checks for pointers, which must lead into the restored program's
 * own records. The rest feeds the loader truncated, lengthened and altered streams, and a target
 * it must refuse.
 */
#include <gtest/gtest.h>

#include "compiler/glsl/link/cache/serialize.h"
#include "compiler/glsl/link/resource_list.h"
#include "compiler/types/glsl_type.h"
#include "link_fixture.h"

namespace brelind {
namespace {

// A program as a link leaves it, with a record of each kind that points at others.
struct linked_program_fixture {
  // The order of the steps matters: the vectors are brought to their final size before the address
  // of an element is taken, because later growth would move the elements and leave the stored
  // pointers dangling. Add new records before the first line that points into their vector.
  linked_program_fixture() : program(7) {
    shader_program_data& data = *program.data;
    data.link_status = program_link_status::linked;
    data.cache_key[3] = 9;
    data.linked_stages = 1u << VORL_SHADER_VERTEX;
    data.uniform_data_slots.resize(8);
    data.uniform_data_slots[5].f = 2.5f;
    // Copied after slot 5 is set, so the defaults hold the 2.5 as well.
    data.uniform_data_defaults = data.uniform_data_slots;

    data.uniforms.resize(3);
    data.uniforms[0] = {.name = resource_name("u"), .type = glsl_float_vector_type(4), .remap_location = 0};
    data.uniforms[0].storage = &data.uniform_data_slots[0];
    data.uniforms[1] = {
        .name = resource_name("arr"), .type = glsl_float_vector_type(1), .array_elements = 3, .remap_location = 1};
    // Three floats from slot 4 take slots 4 to 6, so the 2.5 in slot 5 is the value of arr[1].
    data.uniforms[1].storage = &data.uniform_data_slots[4];
    data.uniforms[2] = {.name = resource_name("Block.m"), .type = glsl_uint_vector_type(2), .block_index = 0};

    data.uniform_blocks.push_back({.name = resource_name("Block"), .size = 16, .stage_mask = 1});
    data.uniform_blocks[0].members.push_back({"Block.m", "Block.m", glsl_uint_vector_type(2), 8, false});
    data.atomic_buffers.push_back({.uniforms = {1}, .binding = 2, .minimum_size = 12, .stage_mask = 1});
    data.variables.push_back(std::make_unique<shader_variable>());
    data.variables[0]->name = resource_name("position");
    data.variables[0]->type = glsl_float_vector_type(4);

    auto linked = std::make_unique<linked_shader>();
    linked->program = make_ref<gl_program>(VORL_SHADER_VERTEX, program.name, false);
    gl_program& stage = *linked->program;
    stage.linked.data = program.data;
    stage.parameters.storage.resize(4);
    stage.parameters.num_values = 4;
    stage.parameters.entries.push_back({.name = "u", .type = register_file::uniform, .size = 4});
    stage.linked.uniform_blocks.push_back(&data.uniform_blocks[0]);
    stage.linked.atomic_buffers.push_back(&data.atomic_buffers[0]);
    stage.linked.subroutine_functions.push_back({resource_name("pick"), 3, {glsl_float_vector_type(1)}});
    stage.linked.max_subroutine_function_index = 3;
    stage.cache_blob = {1, 2, 3, 4, 5};
    stage.linked.transform_feedback = std::make_unique<linked_transform_feedback>();
    stage.linked.transform_feedback->varyings.push_back({.name = resource_name("out0"), .type = GL_FLOAT_VEC4});
    stage.linked.transform_feedback->outputs.push_back({32, 0, 4, 0, 0, 0});
    stage.linked.transform_feedback->buffers[0].stride = 4;
    // The copy points into the stage's parameter storage, so it can be added only after that
    // storage has its four values.
    data.uniforms[0].driver_copies.push_back({16, 16, false, &stage.parameters.storage[0]});
    // Moving the unique_ptr leaves the linked_shader and its program where they are, so the
    // reference stage stays valid below.
    program.linked_shaders[VORL_SHADER_VERTEX] = std::move(linked);
    program.last_vert_program = &stage;
    program.xfb_varying_names = {"out0"};
    program.attribute_bindings["position"] = 17;
    // Covers the three kinds of entry a location can have: a uniform, repeated for the three
    // elements of arr at locations 1 to 3, a null for a location nobody holds, and the marker for
    // an explicit location whose uniform is inactive.
    program.uniform_remap_table = {&data.uniforms[0], &data.uniforms[1], &data.uniforms[1],
                                   &data.uniforms[1], nullptr,           inactive_explicit_location};

    // Filled last, since these entries point into the vectors built above. The round trip test
    // reads entries 2 and 5 by position, so a new entry belongs at the end.
    data.resources = {{GL_UNIFORM, &data.uniforms[0], 1},
                      {GL_UNIFORM_BLOCK, &data.uniform_blocks[0], 1},
                      {GL_PROGRAM_INPUT, data.variables[0].get(), 1},
                      {GL_ATOMIC_COUNTER_BUFFER, &data.atomic_buffers[0], 1},
                      {GL_TRANSFORM_FEEDBACK_VARYING, &stage.linked.transform_feedback->varyings[0], 1},
                      {GL_VERTEX_SUBROUTINE, &stage.linked.subroutine_functions[0], 1}};
  }

  std::vector<uint8_t> stream() const {
    byte_writer writer;
    serialize_linked_program(writer, program);
    return writer.finish();
  }

  // Members are constructed in this order and destroyed in reverse, so the type cache reference is
  // held before the constructor asks for its first type and until the program is gone.
  glsl_type_cache_reference types;
  shader_program program;
};

std::vector<uint8_t> stream_of(const shader_program& program) {
  byte_writer writer;
  serialize_linked_program(writer, program);
  return writer.finish();
}

TEST(linked_program_stream, round_trip_restores_every_record_and_its_pointers) {
  const linked_program_fixture fixture;
  const std::vector<uint8_t> bytes = fixture.stream();
  shader_program restored(7);
  byte_reader reader(bytes);
  ASSERT_TRUE(deserialize_linked_program(reader, restored));
  // A serialized field that the load loses or alters changes these bytes, so plain values need few
  // checks of their own. The pointers below are compared with addresses inside the restored
  // program, which a byte comparison cannot show.
  EXPECT_EQ(stream_of(restored), bytes);

  const shader_program_data& data = *restored.data;
  // The source was marked linked. A load sets its own status, and the two streams match all the
  // same.
  EXPECT_EQ(data.link_status, program_link_status::restored);
  EXPECT_EQ(data.uniforms[1].storage, &data.uniform_data_slots[4]);
  EXPECT_EQ(data.uniform_data_slots[5].f, 2.5f);
  ASSERT_EQ(restored.uniform_remap_table.size(), 6u);
  EXPECT_EQ(restored.uniform_remap_table[3], &data.uniforms[1]);
  EXPECT_EQ(restored.uniform_remap_table[4], nullptr);
  EXPECT_EQ(restored.uniform_remap_table[5], inactive_explicit_location);
  const gl_program& stage = *restored.linked_shaders[VORL_SHADER_VERTEX]->program;
  EXPECT_EQ(restored.last_vert_program, &stage);
  EXPECT_EQ(stage.linked.uniform_blocks[0], &data.uniform_blocks[0]);
  EXPECT_EQ(stage.linked.atomic_buffers[0], &data.atomic_buffers[0]);
  EXPECT_TRUE(data.uniforms[0].driver_copies.empty()) << "made again as the stage's parameters are laid out";
  EXPECT_EQ(data.resources[2].data, data.variables[0].get());
  EXPECT_EQ(data.resources[5].data, &stage.linked.subroutine_functions[0]);
  EXPECT_EQ(stage.cache_blob, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(restored.attribute_bindings.at("position"), 17u);
}

// A program binary comes from the application, so no damage to it may do more than fail the load, and a failed
// load leaves the program as it was.
TEST(linked_program_stream, damaged_streams_fail_and_change_nothing) {
  const linked_program_fixture fixture;
  const std::vector<uint8_t> bytes = fixture.stream();
  auto load = [](std::span<const uint8_t> stream, shader_program& target) {
    byte_reader reader(stream);
    return deserialize_linked_program(reader, target);
  };
  // Tries each proper prefix, from no bytes at all to one byte short of the whole, with a fresh
  // target each time.
  for (size_t length = 0; length < bytes.size(); length++) {
    shader_program target(7);
    // Compared by address: a failed load has to leave the very same data object in place, not an
    // equal new one.
    const shader_program_data* before = target.data.get();
    target.attribute_bindings["kept"] = 1;
    ASSERT_FALSE(load(std::span(bytes).first(length), target)) << length;
    EXPECT_EQ(target.data.get(), before);
    EXPECT_TRUE(target.attribute_bindings.contains("kept"));
    EXPECT_FALSE(target.linked_shaders[VORL_SHADER_VERTEX]);
  }
  // A complete stream followed by one more byte must fail too, so the load has to check that it
  // ends exactly where the bytes do.
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  shader_program target(7);
  EXPECT_FALSE(load(longer, target));

  // Inverts the whole byte, then only its top bit. The result is not checked, because an altered
  // byte can still be valid, as when it is part of a uniform's value; the load only has to come
  // back without crashing.
  for (size_t at = 0; at < bytes.size(); at++)
    for (uint8_t flip : {uint8_t{0xff}, uint8_t{0x80}}) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] ^= flip;
      shader_program other(7);
      load(damaged, other);
    }
}

TEST(linked_program_stream, internal_programs_are_never_restored) {
  const linked_program_fixture fixture;
  const std::vector<uint8_t> bytes = fixture.stream();
  shader_program internal(0);
  byte_reader reader(bytes);
  EXPECT_FALSE(deserialize_linked_program(reader, internal));
  // The name 0 is refused before a single byte is read.
  EXPECT_EQ(reader.offset(), 0u);
}

// What a real link leaves, resources included, comes back whole: every resource names a record again.
TEST(linked_program_stream, a_linked_program_survives_the_stream) {
  const glsl_test_context context;
  test_program program(context, {{VORL_SHADER_VERTEX,
                                  "#version 430\nlayout(location = 0) in vec4 position;\nout vec4 v;\n"
                                  "uniform mat4 transform;\nuniform float weights[3];\n"
                                  "layout(binding = 0, offset = 4) uniform atomic_uint counter;\n"
                                  "void main() { v = position * weights[2] + vec4(atomicCounterIncrement(counter));\n"
                                  "              gl_Position = transform * position; }\n"},
                                 {VORL_SHADER_FRAGMENT,
                                  "#version 430\nin vec4 v;\nlayout(std140) uniform Light { vec4 colour; } light;\n"
                                  "buffer Results { uint count; float values[]; };\nuniform sampler2D image;\n"
                                  "out vec4 c;\nvoid main() { values[count] = v.x;\n"
                                  "              c = light.colour * texture(image, v.xy); }\n"}});
  program.program.xfb_varying_names = {"v"};
  ASSERT_TRUE(program.link(context.ctx)) << program.compile_log << program.log();
  // The list has to be built before the bytes are taken, as the checks below compare the restored
  // resources with it.
  link_build_program_resource_list(context.constants, program.program, false);
  const std::vector<uint8_t> bytes = stream_of(program.program);

  shader_program restored(program.program.name);
  byte_reader reader(bytes);
  ASSERT_TRUE(deserialize_linked_program(reader, restored));
  EXPECT_EQ(stream_of(restored), bytes);
  ASSERT_EQ(restored.data->resources.size(), program.program.data->resources.size());
  for (const program_resource& resource : restored.data->resources) EXPECT_TRUE(resource.data) << resource.interface;
  EXPECT_EQ(restored.data->uniforms.size(), program.program.data->uniforms.size());
  // Results is the only storage block; the atomic counter's buffer is not counted among them.
  EXPECT_EQ(restored.data->storage_blocks.size(), 1u);
}

}  // namespace
}  // namespace brelind
