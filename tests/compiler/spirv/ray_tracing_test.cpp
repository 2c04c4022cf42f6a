// Ray queries and shader calls through the body dispatch, on modules built word by word (the installed assembler
// predates some of them): the intrinsics, their sources and their indices.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/variables.h"
#include "spirv_fixture.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

// Builds small SPIR-V modules one instruction at a time, translates them to NIR and checks which
// ray tracing intrinsics come out. Each test takes its ids from the builder before the
// instructions that define them, so entry points, decorations and branches can name things that
// follow later. Capabilities, entry point, decorations, types, constants and the function body are
// written in the order that SPIR-V's module layout demands. The finished words then go through a
// translation and NIR validation before a test looks at any instruction. The ids stay in locals,
// which lets a check go from a SPIR-V result to the NIR value or variable it became.
TEST(spirv_ray_tracing, ray_queries_initialise_proceed_and_read_committed_or_candidate_values) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
  m.op(spv_op::OpCapability, {word(spv_capability::Int64)});
  m.op(spv_op::OpCapability, {word(spv_capability::RayQueryKHR)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  // The entry point and the execution mode name the function before it exists, so its id is taken
  // here and used again as the result of OpFunction.
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  // The order in which ids are taken does not matter. What matters is the order of the m.op calls
  // below, where a type or constant has to come before whatever is built on it.
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), u64 = m.id(), f32 = m.id(), vec3 = m.id(),
                 mat4x3 = m.id(), boolean = m.id(), accel_type = m.id(), query_type = m.id(), query_pointer = m.id(),
                 committed = m.id(), candidate = m.id(), handle = m.id(), flags = m.id(), t = m.id(),
                 direction = m.id();
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeInt, {u64, 64, 0});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeVector, {vec3, f32, 3});
  // Four columns of three floats, which is why the object-to-world read below is expected as four
  // loads of three components.
  m.op(spv_op::OpTypeMatrix, {mat4x3, vec3, 4});
  m.op(spv_op::OpTypeBool, {boolean});
  m.op(spv_op::OpTypeAccelerationStructureKHR, {accel_type});
  m.op(spv_op::OpTypeRayQueryKHR, {query_type});
  m.op(spv_op::OpTypePointer, {query_pointer, word(spv_storage_class::Function), query_type});
  // The intersection operand of a ray query read is the id of a constant, not a literal: 1 selects
  // the committed intersection and 0 the candidate.
  m.op(spv_op::OpConstant, {u32, committed, 1});
  m.op(spv_op::OpConstant, {u32, candidate, 0});
  // Undefined values are enough for the ray's operands, because the shader is only translated and
  // inspected, never run. Only their types have to fit.
  m.op(spv_op::OpUndef, {u64, handle});
  m.op(spv_op::OpUndef, {u32, flags});
  m.op(spv_op::OpUndef, {f32, t});
  m.op(spv_op::OpUndef, {vec3, direction});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  const uint32_t query = m.id(), accel = m.id(), proceed = m.id(), hit_t = m.id(), origin = m.id(), matrix = m.id();
  m.op(spv_op::OpVariable, {query_pointer, query, word(spv_storage_class::Function)});
  // The acceleration structure is made from a 64-bit integer, which is what the module needs the
  // Int64 capability for.
  m.op(spv_op::OpConvertUToAccelerationStructureKHR, {accel_type, accel, handle});
  // The operands after the structure are ray flags, cull mask, origin, minimum t, direction and
  // maximum t. One id serves for each pair of equal type, so flags, direction and t each appear
  // twice.
  m.op(spv_op::OpRayQueryInitializeKHR, {query, accel, flags, flags, direction, t, direction, t});
  m.op(spv_op::OpRayQueryProceedKHR, {boolean, proceed, query});
  m.op(spv_op::OpRayQueryGetIntersectionTKHR, {f32, hit_t, query, committed});
  // The world ray origin belongs to the ray and not to an intersection, so this instruction has no
  // committed or candidate operand. Its load is expected with committed false.
  m.op(spv_op::OpRayQueryGetWorldRayOriginKHR, {vec3, origin, query});
  m.op(spv_op::OpRayQueryGetIntersectionObjectToWorldKHR, {mat4x3, matrix, query, candidate});
  m.op(spv_op::OpRayQueryConfirmIntersectionKHR, {query});
  m.op(spv_op::OpRayQueryTerminateKHR, {query});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test test;
  ASSERT_TRUE(test.translate(m.finish())) << test.all_messages();
  ASSERT_EQ(test.validation_errors(), "") << test.nir();
  // This one is an ASSERT because the loop at the end takes element 0 of the same search as its
  // reference.
  ASSERT_EQ(nir_find_intrinsics(test.shader(), nir_intrinsic_rq_initialize).size(), 1u) << test.nir();
  EXPECT_EQ(nir_find_intrinsics(test.shader(), nir_intrinsic_rq_confirm_intersection).size(), 1u) << test.nir();
  EXPECT_EQ(nir_find_intrinsics(test.shader(), nir_intrinsic_rq_terminate).size(), 1u) << test.nir();
  // The result of proceed is a SPIR-V boolean, which has to arrive as a one-bit NIR value for the
  // shader's conditions to use it.
  EXPECT_EQ(vtn_def_of_id(*test.state, proceed)->bit_size, 1);

  const auto loads = nir_find_intrinsics(test.shader(), nir_intrinsic_rq_load);
  // One load for the hit's t, one for the ray origin and one for each of the matrix's four
  // columns. The rows below are matched by index, so a different count has to stop the test here.
  ASSERT_EQ(loads.size(), 1u + 1u + 4u) << test.nir();
  // What one rq_load must carry: the value it asks for, which intersection it reads, the matrix
  // column and the width of its result.
  struct expected {
    nir_ray_query_value value;
    bool committed;
    unsigned column, components;
  };
  // The query reaches an intrinsic as a deref. Comparing the variables behind the derefs works
  // even when two intrinsics use separate deref instructions.
  auto var_of = [](const nir_src& src) { return src.ssa->as<nir_deref_instr>()->var; };
  // The rows follow the order of the read instructions in the module. Values that are not matrices
  // use column 0, while the matrix gives one row for each column from 0 to 3.
  const expected rows[] = {{nir_ray_query_value_intersection_t, true, 0, 1},
                           {nir_ray_query_value_world_ray_origin, false, 0, 3},
                           {nir_ray_query_value_intersection_object_to_world, false, 0, 3},
                           {nir_ray_query_value_intersection_object_to_world, false, 1, 3},
                           {nir_ray_query_value_intersection_object_to_world, false, 2, 3},
                           {nir_ray_query_value_intersection_object_to_world, false, 3, 3}};
  for (size_t i = 0; i < loads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loads[i]->ray_query_value(), rows[i].value);
    EXPECT_EQ(loads[i]->committed(), rows[i].committed);
    EXPECT_EQ(loads[i]->column(), rows[i].column);
    EXPECT_EQ(loads[i]->def.num_components, rows[i].components);
    // Every load has to read the same query variable that rq_initialize was given, otherwise it
    // would see a query without a ray.
    EXPECT_EQ(var_of(loads[i]->src[0]),
              var_of(nir_find_intrinsics(test.shader(), nir_intrinsic_rq_initialize)[0]->src[0]));
  }
}

// A ray-generation shader traces into its payload variable; an intersection shader reports a hit.
TEST(spirv_ray_tracing, shader_calls_pass_their_payload_and_reports_give_a_boolean) {
  struct stage_case {
    // The same stage in two forms: the model is written into the module's entry point and the
    // stage is passed to the translation. The two have to agree for the entry point to be found.
    spv_execution_model model;
    gl_shader_stage stage;
  };
  for (const stage_case& c : {stage_case{spv_execution_model::RayGenerationKHR, VORL_SHADER_RAYGEN},
                              stage_case{spv_execution_model::IntersectionKHR, VORL_SHADER_INTERSECTION}}) {
    // Chooses both the variables and the body of the module, and later which set of checks applies
    // to it.
    const bool generation = c.stage == VORL_SHADER_RAYGEN;
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {word(spv_capability::RayTracingKHR)});
    m.op(spv_op::OpCapability, {word(spv_capability::Int64)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(c.model), m.main}, "main");
    const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), u64 = m.id(), f32 = m.id(), vec3 = m.id(),
                   boolean = m.id(), accel_type = m.id(), payload_pointer = m.id(), callable_pointer = m.id(),
                   payload = m.id(), callable = m.id(), handle = m.id(), n = m.id(), t = m.id(), direction = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u64, 64, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpTypeBool, {boolean});
    m.op(spv_op::OpTypeAccelerationStructureKHR, {accel_type});
    m.op(spv_op::OpTypePointer, {payload_pointer, word(spv_storage_class::RayPayloadKHR), vec3});
    m.op(spv_op::OpTypePointer, {callable_pointer, word(spv_storage_class::CallableDataKHR), f32});
    // Only the ray-generation module has payload and callable variables. In the other case their
    // ids stay without a definition, which does no harm because no instruction there names them.
    if (generation) {
      m.op(spv_op::OpVariable, {payload_pointer, payload, word(spv_storage_class::RayPayloadKHR)});
      m.op(spv_op::OpVariable, {callable_pointer, callable, word(spv_storage_class::CallableDataKHR)});
    }
    m.op(spv_op::OpUndef, {u64, handle});
    m.op(spv_op::OpUndef, {u32, n});
    m.op(spv_op::OpUndef, {f32, t});
    m.op(spv_op::OpUndef, {vec3, direction});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    // Each case defines only one of these two: accel in the ray-generation shader, reported in the
    // intersection shader.
    const uint32_t accel = m.id(), reported = m.id();
    if (generation) {
      m.op(spv_op::OpConvertUToAccelerationStructureKHR, {accel_type, accel, handle});
      // The five n operands are ray flags, cull mask, record offset, record stride and miss index.
      // With the structure at 0, they take places 1 to 5, the origin has place 6 and the payload
      // place 10, which are the indices checked below.
      m.op(spv_op::OpTraceRayKHR, {accel, n, n, n, n, n, direction, t, direction, t, payload});
      m.op(spv_op::OpExecuteCallableKHR, {n, callable});
    } else {
      // The operands are the hit's t and the hit kind, and the result says whether the hit was
      // accepted.
      m.op(spv_op::OpReportIntersectionKHR, {boolean, reported, t, n});
    }
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});

    SCOPED_TRACE(c.stage);
    spirv_body_test test;
    ASSERT_TRUE(test.translate(m.finish(), c.stage)) << test.all_messages();
    ASSERT_EQ(test.validation_errors(), "") << test.nir();
    if (generation) {
      const auto traces = nir_find_intrinsics(test.shader(), nir_intrinsic_trace_ray);
      ASSERT_EQ(traces.size(), 1u) << test.nir();
      // The payload is the eleventh source. The cast gives null for a source that is not a deref,
      // so the ASSERT comes before the variable is looked at.
      const nir_deref_instr* traced = traces[0]->src[10].ssa->as<nir_deref_instr>();
      ASSERT_TRUE(traced) << test.nir();
      EXPECT_EQ(traced->var->data.mode, nir_var_shader_temp);  // an outgoing payload is the caller's own
      // Source 6 is the ray's origin, a vec3. A slip of one place in the order of the sources
      // would show up here, because its neighbours, the miss index and the minimum t, are scalars.
      EXPECT_EQ(traces[0]->src[6].ssa->num_components, 3);
      const auto calls = nir_find_intrinsics(test.shader(), nir_intrinsic_execute_callable);
      ASSERT_EQ(calls.size(), 1u) << test.nir();
      // Source 0 is the callable's index and source 1 its data, which must be passed as a deref
      // and not as a loaded value.
      EXPECT_TRUE(calls[0]->src[1].ssa->as<nir_deref_instr>()) << test.nir();
    } else {
      const nir_def* hit = vtn_def_of_id(*test.state, reported);
      // Going from the result to the instruction that defines it proves that the boolean is the
      // intrinsic's own result, with no conversion or copy between them.
      const nir_intrinsic_instr* report = hit->parent_instr->as<nir_intrinsic_instr>();
      ASSERT_TRUE(report && report->intrinsic == nir_intrinsic_report_ray_intersection) << test.nir();
      EXPECT_EQ(hit->bit_size, 1);
    }
  }
}

// The NV calls name their payload by location; the variable with that location is the one passed, and a location
// that no payload or callable data has is refused.
TEST(spirv_ray_tracing, nv_calls_find_their_payload_by_location) {
  // The two location constants written into one module, and the message expected if either
  // location cannot be resolved.
  struct call_case {
    uint32_t trace_location, callable_location;
    const char* refusal;  // null when the module translates
  };
  // The module has payloads at locations 0 and 1 and callable data at 2. The first two rows switch
  // the trace between the payloads, so a lookup that simply took the first payload variable would
  // fail one of them. The other rows each spoil one of the two calls while the other call stays
  // valid.
  const call_case cases[] = {
      {1, 2, nullptr},
      {0, 2, nullptr},
      {5, 2, "Couldn't find variable with a storage class of CallableDataKHR or RayPayloadKHR and location 5"},
      // A private variable keeps no location, so it is never taken for a payload.
      {1, 3, "Couldn't find variable with a storage class of CallableDataKHR or RayPayloadKHR and location 3"},
  };
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.trace_location);
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::RayGenerationKHR, {spv_capability::RayTracingKHR});
    const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), vec3 = m.id(),
                   accel_type = m.id(), payload_pointer = m.id(), callable_pointer = m.id(), private_pointer = m.id(),
                   first = m.id(), second = m.id(), callable = m.id(), hidden = m.id(), handle = m.id(), n = m.id(),
                   t = m.id(), direction = m.id(), trace_location = m.id(), callable_location = m.id();
    // SPIR-V places decorations before types and variables, so these lines name variables that are
    // declared further down.
    m.op(spv_op::OpDecorate, {first, word(spv_decoration::Location), 0});
    m.op(spv_op::OpDecorate, {second, word(spv_decoration::Location), 1});
    m.op(spv_op::OpDecorate, {callable, word(spv_decoration::Location), 2});
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpTypeAccelerationStructureKHR, {accel_type});
    m.op(spv_op::OpTypePointer, {payload_pointer, word(spv_storage_class::RayPayloadKHR), vec3});
    m.op(spv_op::OpTypePointer, {callable_pointer, word(spv_storage_class::CallableDataKHR), f32});
    m.op(spv_op::OpTypePointer, {private_pointer, word(spv_storage_class::Private), f32});
    m.op(spv_op::OpVariable, {payload_pointer, first, word(spv_storage_class::RayPayloadKHR)});
    m.op(spv_op::OpVariable, {payload_pointer, second, word(spv_storage_class::RayPayloadKHR)});
    m.op(spv_op::OpVariable, {callable_pointer, callable, word(spv_storage_class::CallableDataKHR)});
    m.op(spv_op::OpVariable, {private_pointer, hidden, word(spv_storage_class::Private)});
    // The NV instructions take the location as the id of a constant, whose value the translation
    // needs while it runs in order to choose a variable.
    m.op(spv_op::OpConstant, {u32, trace_location, c.trace_location});
    m.op(spv_op::OpConstant, {u32, callable_location, c.callable_location});
    // The structure is undefined directly in its own type here, so this module needs neither a
    // 64-bit handle nor the conversion that the KHR tests use.
    m.op(spv_op::OpUndef, {accel_type, handle});
    m.op(spv_op::OpUndef, {u32, n});
    m.op(spv_op::OpUndef, {f32, t});
    m.op(spv_op::OpUndef, {vec3, direction});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    // The operands are those of OpTraceRayKHR except for the last one, which is the id of a
    // location constant instead of a payload variable.
    m.op(spv_op::OpTraceNV, {handle, n, n, n, n, n, direction, t, direction, t, trace_location});
    m.op(spv_op::OpExecuteCallableNV, {n, callable_location});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});

    spirv_body_test test;
    // The result is kept and not asserted at once, because some rows expect the translation to
    // fail.
    const bool translated = test.translate(m.finish(), VORL_SHADER_RAYGEN);
    // A refused module leaves no shader to inspect, so its row ends once the message has been
    // found.
    if (c.refusal) {
      EXPECT_FALSE(translated);
      EXPECT_TRUE(test.said(c.refusal)) << test.all_messages();
      continue;
    }
    ASSERT_TRUE(translated) << test.all_messages();
    ASSERT_EQ(test.validation_errors(), "") << test.nir();
    const auto traces = nir_find_intrinsics(test.shader(), nir_intrinsic_trace_ray);
    const auto calls = nir_find_intrinsics(test.shader(), nir_intrinsic_execute_callable);
    ASSERT_EQ(traces.size(), 1u) << test.nir();
    ASSERT_EQ(calls.size(), 1u) << test.nir();
    const nir_deref_instr* traced = traces[0]->src[10].ssa->as<nir_deref_instr>();
    const nir_deref_instr* called = calls[0]->src[1].ssa->as<nir_deref_instr>();
    ASSERT_TRUE(traced && called) << test.nir();
    // Only the rows with trace locations 0 and 1 get this far, so anything other than 0 means the
    // second payload. Comparing variables also shows that the lookup by location ended at the
    // variable that the module declared.
    EXPECT_EQ(traced->var, test.value(c.trace_location == 0 ? first : second).pointer->var->var);
    EXPECT_EQ(called->var, test.value(callable).pointer->var->var);
    // The source is the pointer and not the data: one 32-bit component, although the payload
    // behind it is a vec3.
    EXPECT_EQ(traced->def.num_components, 1);
    EXPECT_EQ(traced->def.bit_size, 32);
  }
}

// The triangle's vertex positions are an array of three positions, one load for each vertex.
TEST(spirv_ray_tracing, triangle_vertex_positions_load_one_vertex_each) {
  // The value is used both as the instruction's intersection operand and as the expected committed
  // flag, with 0 for the candidate and 1 for the committed intersection.
  for (const uint32_t intersection : {0u, 1u}) {
    SCOPED_TRACE(intersection);
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::GLCompute,
                      {spv_capability::RayQueryKHR, spv_capability::RayQueryPositionFetchKHR});
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), vec3 = m.id(),
                   three = m.id(), positions_type = m.id(), query_type = m.id(), query_pointer = m.id(), which = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpConstant, {u32, three, 3});
    // The length of an array type is the id of a constant, so three has to be declared before it.
    m.op(spv_op::OpTypeArray, {positions_type, vec3, three});
    m.op(spv_op::OpTypeRayQueryKHR, {query_type});
    m.op(spv_op::OpTypePointer, {query_pointer, word(spv_storage_class::Function), query_type});
    m.op(spv_op::OpConstant, {u32, which, intersection});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    const uint32_t query = m.id(), positions = m.id();
    m.op(spv_op::OpVariable, {query_pointer, query, word(spv_storage_class::Function)});
    // The query is never initialised in this module. That is enough here, since only the shape of
    // the resulting loads is checked and nothing runs.
    m.op(spv_op::OpRayQueryGetIntersectionTriangleVertexPositionsKHR, {positions_type, positions, query, which});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});

    spirv_body_test test;
    ASSERT_TRUE(test.translate(m.finish())) << test.all_messages();
    ASSERT_EQ(test.validation_errors(), "") << test.nir();
    const auto loads = nir_find_intrinsics(test.shader(), nir_intrinsic_rq_load);
    ASSERT_EQ(loads.size(), 3u) << test.nir();
    const vtn_ssa_value* value = vtn_ssa_value_of(*test.state, positions);
    // The translated value is a composite with one element for each vertex. Its size is asserted
    // first because the loop indexes into it.
    ASSERT_EQ(value->elems.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(loads[i]->ray_query_value(), nir_ray_query_value_intersection_triangle_vertex_positions);
      EXPECT_EQ(loads[i]->committed(), intersection != 0);
      // The column index, which selects a matrix column for other values, selects the vertex here.
      EXPECT_EQ(loads[i]->column(), i);
      EXPECT_EQ(loads[i]->def.num_components, 3);
      // Comparing addresses shows that element i is the result of load i itself, so the vertices
      // cannot have been swapped or copied on the way.
      EXPECT_EQ(value->elems[i]->def, &loads[i]->def);
    }
    EXPECT_EQ(test.count("intersection_triangle_vertex_positions"), 3u) << test.nir();
  }
}

// The any-hit terminators end the invocation: the intrinsic, then a halt, in whichever branch holds them.
TEST(spirv_ray_tracing, ignoring_an_intersection_or_terminating_the_ray_halts_the_invocation) {
  // An any-hit terminator and the NIR intrinsic that it has to become.
  struct terminator_case {
    spv_op opcode;
    nir_intrinsic_op intrinsic;
  };
  for (const terminator_case& c :
       {terminator_case{spv_op::OpIgnoreIntersectionKHR, nir_intrinsic_ignore_ray_intersection},
        terminator_case{spv_op::OpTerminateRayKHR, nir_intrinsic_terminate_ray}}) {
    spirv_module_builder m;
    m.op(spv_op::OpCapability, {word(spv_capability::RayTracingKHR)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::AnyHitKHR), m.main}, "main");
    const uint32_t void_type = m.id(), function_type = m.id(), boolean = m.id(), condition = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeBool, {boolean});
    m.op(spv_op::OpUndef, {boolean, condition});
    // All three labels are taken before the blocks are written, because the merge and branch
    // instructions name blocks that come later.
    const uint32_t entry = m.id(), taken = m.id(), merge = m.id();
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {entry});
    // The merge instruction has to stand directly before the conditional branch. A true condition
    // enters the block with the terminator and a false one goes straight to the merge block, so
    // the shader also keeps a path that returns normally.
    m.op(spv_op::OpSelectionMerge, {merge, 0});
    m.op(spv_op::OpBranchConditional, {condition, taken, merge});
    m.op(spv_op::OpLabel, {taken});
    // The opcode ends its block by itself, so no branch to the merge block follows and the next
    // instruction is already a label.
    m.op(c.opcode, {});
    m.op(spv_op::OpLabel, {merge});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});

    SCOPED_TRACE(spirv_name_op(c.opcode));
    spirv_translated t(m.finish(), VORL_SHADER_ANY_HIT);
    ASSERT_TRUE(t.shader) << t.messages;
    EXPECT_EQ(nir_validation_errors(t.shader.get()), "");
    const auto ends = nir_find_intrinsics(t.shader.get(), c.intrinsic);
    ASSERT_EQ(ends.size(), 1u);
    // next() gives null when the intrinsic is the last instruction of its block. The halt
    // therefore has to follow directly in the same block, with nothing in between.
    const nir_jump_instr* next = ends[0]->next() ? ends[0]->next()->as<nir_jump_instr>() : nullptr;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, nir_jump_halt);
  }
}

// A shader record block is read through the record's address: a constant-memory cast of load_shader_record_ptr,
// then the member's struct deref.
TEST(spirv_ray_tracing, shader_record_buffers_are_read_through_the_record_address) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::RayTracingKHR)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::RayGenerationKHR), m.main}, "main");
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), f32 = m.id(), record_type = m.id(),
                 record_pointer = m.id(), member_pointer = m.id(), record = m.id(), one = m.id();
  m.op(spv_op::OpDecorate, {record_type, word(spv_decoration::Block)});
  // The block needs explicit offsets: the 32-bit integer takes bytes 0 to 3, so the float starts
  // at 4.
  m.op(spv_op::OpMemberDecorate, {record_type, 0, word(spv_decoration::Offset), 0});
  m.op(spv_op::OpMemberDecorate, {record_type, 1, word(spv_decoration::Offset), 4});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeStruct, {record_type, u32, f32});
  m.op(spv_op::OpTypePointer, {record_pointer, word(spv_storage_class::ShaderRecordBufferKHR), record_type});
  m.op(spv_op::OpTypePointer, {member_pointer, word(spv_storage_class::ShaderRecordBufferKHR), f32});
  m.op(spv_op::OpVariable, {record_pointer, record, word(spv_storage_class::ShaderRecordBufferKHR)});
  // The index of a struct member in an access chain must be a constant. The value 1 picks the
  // float, which gives the field index checked below.
  m.op(spv_op::OpConstant, {u32, one, 1});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  const uint32_t member = m.id(), loaded = m.id();
  // The result pointer type has the same storage class as the record variable, since an access
  // chain moves within a block and never to other memory.
  m.op(spv_op::OpAccessChain, {member_pointer, member, record, one});
  m.op(spv_op::OpLoad, {f32, loaded, member});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test test;
  ASSERT_TRUE(test.translate(m.finish(), VORL_SHADER_RAYGEN)) << test.all_messages();
  ASSERT_EQ(test.validation_errors(), "") << test.nir();
  const auto loads = nir_find_intrinsics(test.shader(), nir_intrinsic_load_deref);
  ASSERT_EQ(loads.size(), 1u) << test.nir();
  // From here the checks walk backwards from the load, through the member's deref and the cast, to
  // the intrinsic that gives the address. Each step is asserted before the next one follows its
  // pointer.
  const nir_deref_instr* field = loads[0]->src[0].ssa->as<nir_deref_instr>();
  ASSERT_TRUE(field && field->deref_type == nir_deref_type_struct) << test.nir();
  EXPECT_EQ(field->field_index, 1u);
  const nir_deref_instr* cast = field->parent_deref();
  ASSERT_TRUE(cast && cast->deref_type == nir_deref_type_cast) << test.nir();
  EXPECT_EQ(cast->modes, nir_var_mem_constant);
  // The parent of this cast is a plain address value and not another deref, so it is reached
  // through the value's defining instruction and not with parent_deref().
  const nir_intrinsic_instr* address = cast->parent.ssa->parent_instr->as<nir_intrinsic_instr>();
  ASSERT_TRUE(address && address->intrinsic == nir_intrinsic_load_shader_record_ptr) << test.nir();
}

}  // namespace
}  // namespace brelind
