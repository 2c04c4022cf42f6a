// Makes programs fit to draw with: linked ones, those restored from a binary or the cache, and those that stand for
// assembly programs or fixed-function state.
#pragma once

#include <string>

#include "compiler/program/gl_program.h"

namespace brelind {

struct gl_context;
struct st_context;

// All that glLinkProgram does to the program itself. The outcome is in its data: link status and info log.
void st_link_program(gl_context& ctx, shader_program& program);

// For a vertex or fragment program that is not GLSL, whose `nir` has just been made anew. Inputs and outputs are
// intrinsics or variables, and parameters are read through uniform variables: one that has state slots gets its place
// here, and any other keeps its driver_location, which for an array of all parameters is 0. Replaces the variants.
// False when the driver cannot take the program.
bool st_prepare_legacy_program(gl_context& ctx, gl_program& program);

// Fills in the `cache_blob` of a linked stage, unless it has one.
void st_serialize_program(gl_program& program);

// Brings the stages of a program that has been deserialised back from their blobs. False if one is damaged.
bool st_restore_program(gl_context& ctx, shader_program& program);

// The steps that the above share.

// Sets what follows from the program's NIR: its `info`, the atoms that it affects and the attributes that it reads.
void st_describe_program(gl_program& program);

// The same for a stage of a linked program, whose uniforms it also connects.
void st_adopt_linked_stage(gl_context& ctx, shader_program& program, gl_program& stage);

// Serialises the NIR and compiles the likeliest variant. With `error`, that may fail.
bool st_finalize_program(st_context& st, gl_program& program, std::string* error = nullptr);

}  // namespace brelind
