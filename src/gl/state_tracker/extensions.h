// What a context offers, as it follows from the driver's capabilities and formats.
// The limits come first, and switch on the few extensions that only a limit decides.
#pragma once

#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"

namespace brelind {

struct frontend_options;
struct pipe_screen;

void st_init_limits(pipe_screen& screen, context_constants& constants, context_extensions& extensions, gl_api api);
void st_init_extensions(pipe_screen& screen, context_constants& constants, context_extensions& extensions,
                        const frontend_options& options, gl_api api);

}  // namespace brelind
