// What deleting a texture or sampler does to the bindless handles made from it.
// The handles and their residency are recorded in gl/records/textures/bindless.h.
#pragma once

namespace brelind {

struct gl_context;
struct gl_sampler_object;
struct gl_texture_object;

// For a texture whose name is being deleted.
void make_texture_handles_non_resident(gl_context& ctx, gl_texture_object& texture);

// For objects that are being destroyed.
void delete_texture_object_handles(gl_context& ctx, gl_texture_object& texture);
void delete_sampler_object_handles(gl_context& ctx, gl_sampler_object& sampler);

}  // namespace brelind
