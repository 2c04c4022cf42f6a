#include "gl/glthread/record.h"

namespace brelind {

const std::array<glthread_replay_function, glthread_command_count> glthread_unmarshal_table = {
#define BRELIND_GLTHREAD_REPLAY_ENTRY(name) &unmarshal_##name,
    BRELIND_GLTHREAD_COMMANDS(BRELIND_GLTHREAD_REPLAY_ENTRY)
#undef BRELIND_GLTHREAD_REPLAY_ENTRY
};

}  // namespace brelind
