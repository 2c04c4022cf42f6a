// Facts about the running process and its machine: name, executable, privileges, memory sizes, build identity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brelind {

// VORL_PROCESS_NAME, or else the program's base name, as it was at the first call. Never null.
const char* process_name_cached();

// The base name of a program started as `invocation`. Some programs append arguments, slashes included, to their
// invocation name; the real path of the executable tells where it ends.
std::string_view process_name_from(std::string_view invocation, std::string_view executable_path);

// Whether the process runs set-user-id or set-group-id, and so must not open paths taken from the environment.
bool process_is_privileged();

std::optional<std::string> os_get_exe_path();
// The arguments, each followed by a blank.
std::optional<std::string> os_get_command_line();

// In bytes.
std::optional<uint64_t> os_total_physical_memory();
std::optional<uint64_t> os_get_available_memory();
std::optional<uint64_t> os_get_page_size();

// The GNU build id of the loaded object that contains `address`; empty when it has none.
std::span<const uint8_t> build_id_for_address(const void* address);

}  // namespace brelind
