// The driver's views of a texture. Each context that samples a texture keeps one with it,
// until something that the view depends on changes.
#pragma once

namespace brelind {

struct gl_context;
struct gl_texture_object;

// Those of every context.
void st_texture_release_sampler_views(gl_context& ctx, gl_texture_object& texture);
// The same for a texture that is being destroyed, together with its lists.
void st_delete_texture_sampler_views(gl_context& ctx, gl_texture_object& texture);

}  // namespace brelind
