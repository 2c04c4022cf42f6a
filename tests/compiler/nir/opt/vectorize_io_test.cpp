// IO vectorisation: which scalar loads and stores of a slot become one access, and what keeps them apart.

#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/io/vectorize_io.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Emits scalar accesses of a single slot into the test shader. The constant offset 0 is built
// once, when the struct is initialised, so it stands ahead of the accesses that share it, and
// accesses differ only in component, half and barycentric. It keeps a reference, so the shader
// must outlive it.
struct io_builder {
  nir_test_shader& t;
  nir_def* offset = t.b.imm_int(0);

  nir_def* load(unsigned component, nir_def* barycentric = nullptr) {
    const nir_intrinsic_args args = {
        .components = 1, .bit_size = 32, .component = component, .dest_type = nir_type_float32, .io_semantics = {}};
    nir_def* value =
        barycentric ? t.b.load_interpolated_input(barycentric, offset, args) : t.b.load_input(offset, args);
    // Writing the value to an output gives the load a use.
    t.output(value, nir_type_float32);
    return value;
  }
  nir_def* barycentric(nir_intrinsic_op op) {
    nir_intrinsic_instr* barycentric = nir_intrinsic_instr_create(t.b.shader, op);
    barycentric->set_interp_mode(INTERP_MODE_SMOOTH);
    nir_def_init(barycentric, &barycentric->def, 2, 32);
    nir_builder_instr_insert(t.b, barycentric);
    return &barycentric->def;
  }
  // Each store goes to VAR0, which is how the counting loop tells these from other stores. The
  // type takes its width from the value, so a 16-bit half is stored as a 16-bit float.
  nir_intrinsic_instr* store(nir_def* value, unsigned component, bool high_half = false) {
    return t.b
        .store_output(value, offset,
                      {.component = component,
                       .io_semantics = {.location = VARYING_SLOT_VAR0, .high_16bits = high_half},
                       .src_type = nir_alu_type(nir_type_float | value->bit_size)})
        ->as<nir_intrinsic_instr>();
  }
  nir_def* half() { return t.b.f2f16(t.input()); }
};

TEST(vectorize_io, joins_runs_of_components_that_nothing_keeps_apart) {
  const struct {
    const char* name;
    gl_shader_stage stage;
    std::function<void(io_builder&)> build;
    unsigned loads, stores;  // after the pass: of the fragment shader's inputs, of the other stages' outputs
    // One pack is due for each component whose two 16-bit halves are joined into a 32-bit value.
    unsigned packs = 0;
  } cases[] = {
      {"four components", VORL_SHADER_FRAGMENT,
       [](io_builder& io) {
         // The shuffled order shows that a run is found by component number, not by the order of
         // the loads.
         for (unsigned c : {2, 0, 3, 1}) io.load(c);
       },
       1, 0},
      {"x and z only", VORL_SHADER_FRAGMENT,
       [](io_builder& io) {
         // Component 1 is missing between them, and a gap ends a run.
         io.load(0);
         io.load(2);
       },
       2, 0},
      {"x, y and w", VORL_SHADER_FRAGMENT,
       [](io_builder& io) {
         // Components 0 and 1 join, while 3 stays alone behind the gap at 2, which leaves two
         // loads.
         for (unsigned c : {0, 1, 3}) io.load(c);
       },
       2, 0},
      {"two barycentrics", VORL_SHADER_FRAGMENT,
       [](io_builder& io) {
         // The components are adjacent, but they are interpolated at different places, so one load
         // cannot serve both.
         io.load(0, io.barycentric(nir_intrinsic_load_barycentric_pixel));
         io.load(1, io.barycentric(nir_intrinsic_load_barycentric_centroid));
       },
       2, 0},
      {"one barycentric", VORL_SHADER_FRAGMENT,
       [](io_builder& io) {
         // Both loads must take the very same def here, where the case before makes one for each.
         nir_def* at_pixel = io.barycentric(nir_intrinsic_load_barycentric_pixel);
         io.load(0, at_pixel);
         io.load(1, at_pixel);
       },
       1, 0},
      {"the two halves of a component", VORL_SHADER_VERTEX,
       [](io_builder& io) {
         // The high half is stored first, so the pack has to order the halves by their flag and
         // not by their position.
         io.store(io.half(), 1, true);
         io.store(io.half(), 1);
       },
       0, 1, 1},
      {"the halves of two components", VORL_SHADER_VERTEX,
       [](io_builder& io) {
         // Four half stores become two packed values, for components 1 and 2, and these two form a
         // run that a single store writes.
         for (unsigned c : {1, 2})
           for (bool high : {false, true}) io.store(io.half(), c, high);
       },
       0, 1, 2},
      {"a captured half", VORL_SHADER_VERTEX,
       [](io_builder& io) {
         // Only the high half of component 1 is captured by transform feedback, so the halves
         // cannot share a store, and nothing is packed.
         io.store(io.half(), 1, true)->set_io_xfb({.out = {{}, {.num_components = 1, .buffer = 0, .offset = 0}}});
         io.store(io.half(), 1);
       },
       0, 2},
      {"stores around a barrier on outputs", VORL_SHADER_TESS_CTRL,
       [](io_builder& io) {
         io.store(io.t.input(), 0);
         // The barrier orders outputs among the invocations of a patch, so a store must not move
         // across it.
         io.t.b.barrier({.execution_scope = SCOPE_WORKGROUP,
                         .memory_modes = nir_var_shader_out,
                         .memory_scope = SCOPE_WORKGROUP,
                         .memory_semantics = NIR_MEMORY_ACQ_REL});
         io.store(io.t.input(), 1);
       },
       0, 2},
      {"stores around a barrier on other memory", VORL_SHADER_TESS_CTRL,
       [](io_builder& io) {
         io.store(io.t.input(), 0);
         // This barrier names only shared memory, so it does not order outputs, and the stores on
         // its two sides may join.
         io.t.b.barrier({.execution_scope = SCOPE_WORKGROUP,
                         .memory_modes = nir_var_mem_shared,
                         .memory_scope = SCOPE_WORKGROUP,
                         .memory_semantics = NIR_MEMORY_ACQ_REL});
         io.store(io.t.input(), 1);
       },
       0, 1},
      {"stores around an emitted vertex", VORL_SHADER_GEOMETRY,
       [](io_builder& io) {
         io.store(io.t.input(), 0);
         // Emitting a vertex takes the outputs as they stand, so the second store belongs to the
         // next vertex and must stay behind it.
         io.t.b.emit_vertex();
         io.store(io.t.input(), 1);
       },
       0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t(c.stage);
    io_builder io{t};
    c.build(io);
    // Fragment cases exercise inputs and the others outputs. The loads column is compared for
    // fragment cases only.
    const nir_variable_mode mode = c.stage == VORL_SHADER_FRAGMENT ? nir_var_shader_in : nir_var_shader_out;
    nir_opt_vectorize_io(t.b.shader, mode);
    EXPECT_EQ(nir_validation_errors(t.b.shader), "");
    if (mode == nir_var_shader_in)
      EXPECT_EQ(t.count(nir_intrinsic_load_input) + t.count(nir_intrinsic_load_interpolated_input), c.loads);
    // The test shader's own results are stores too.
    unsigned stores = 0;
    for (nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
      stores += instr.intrinsic == nir_intrinsic_store_output && instr.io_semantics().location == VARYING_SLOT_VAR0;
    EXPECT_EQ(stores, c.stores);
    EXPECT_EQ(t.count(nir_op_pack_32_2x16_split), c.packs);
  }
}

// A fragment shader that prefers scalar inputs keeps them, and still has its outputs joined.
TEST(vectorize_io, scalar_fragment_inputs_stay_when_preferred) {
  nir_test_shader t;
  // The option has to be in place before the pass runs. Components 0 and 1 would otherwise join,
  // as they do in the "x, y and w" case.
  t.options.io_options = io_prefer_scalar_fs_inputs;
  io_builder io{t};
  io.load(0);
  io.load(1);
  nir_opt_vectorize_io(t.b.shader, nir_var_shader_in | nir_var_shader_out);
  EXPECT_EQ(t.count(nir_intrinsic_load_input), 2u);
}

}  // namespace
}  // namespace brelind
