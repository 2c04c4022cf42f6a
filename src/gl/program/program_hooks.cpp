/*
 * Fills the one table of function pointers through which the program generators and state loaders
 * are reached.
 */
#include "gl/records/shaders/program_hooks.h"

#include "gl/program/arb/print.h"
#include "gl/program/ati/translate.h"
#include "gl/program/fixed_function.h"
#include "gl/program/state_fetch.h"

namespace brelind {

// Constant initialisation means the table is complete before any dynamic initialiser could call
// through it.
constinit const program_hooks installed_program_hooks = {
    .generate_ff_vertex_shader = generate_ff_vertex_shader,
    .generate_ff_fragment_shader = generate_ff_fragment_shader,
    .load_state_parameters = load_state_parameters,
    .load_ati_constants = load_ati_constants,
    .ati_fragment_shader_lower_samplers = ati_fragment_shader_lower_samplers,
    .dump_shader_to_file = dump_shader_to_file,
};

}  // namespace brelind
