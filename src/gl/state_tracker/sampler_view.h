// The driver's views of a texture, which each context that samples it makes for itself and keeps in the texture's
// st_view_list, until something that the view depends on changes.
#pragma once

#include "util/format/pipe_format.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_texture_object;
struct pipe_sampler_view;
struct sampler_attrib;
struct st_context;

// Each returns a new reference, or null. The texture's resource has been prepared.
ref<pipe_sampler_view> st_get_texture_sampler_view(st_context& st, gl_texture_object& texture,
                                                   const sampler_attrib& sampler, bool glsl130,
                                                   bool ignore_srgb_decode);
ref<pipe_sampler_view> st_get_buffer_sampler_view(st_context& st, gl_texture_object& texture);

pipe_format st_get_sampler_view_format(const st_context& st, const gl_texture_object& texture, bool skip_srgb_decode);

// Those of one context, which is being destroyed.
void st_texture_release_context_sampler_views(st_context& st, gl_texture_object& texture);

// Those of every context.
void st_texture_release_sampler_views(const st_context& st, gl_texture_object& texture);

}  // namespace brelind
