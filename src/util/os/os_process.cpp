/*
 * Gathers facts about the process from procfs, sysconf and the dynamic loader, and gives an empty
 * result where the system does not tell. The process name is worked out once, from an override or
 * from the invocation name checked against the executable's path. The build id is found by walking
 * the loaded objects to the one that holds an address, then through that object's note segments.
 */
#include "util/os/os_process.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "util/byte_stream.h"
#include "util/os/env_options.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

std::string_view after_last(char separator, std::string_view text) {
  const size_t found = text.rfind(separator);
  return found == text.npos ? text : text.substr(found + 1);
}

std::optional<uint64_t> positive_sysconf(int name) {
  const long value = sysconf(name);
  return value > 0 ? std::optional(uint64_t(value)) : std::nullopt;
}

// Each note is a 12-byte header, then a name and a descriptor, both padded to 4 bytes: with
// lengths 4 and 20 the next header starts 36 bytes on.
byte_span find_build_id_note(byte_span segment) {
  constexpr size_t note_alignment = 4;
  // `sizeof` counts the terminating zero, as the note's name length does; three characters would
  // never match.
  constexpr std::string_view owner("GNU", sizeof "GNU");
  for (byte_reader notes(segment); !notes.overrun();) {
    const auto note = notes.read_object<ElfW(Nhdr)>();
    const auto* name = static_cast<const char*>(notes.read_bytes(note.n_namesz));
    notes.align(note_alignment);
    const void* descriptor = notes.read_bytes(note.n_descsz);
    notes.align(note_alignment);
    if (descriptor && note.n_type == NT_GNU_BUILD_ID && note.n_descsz && std::string_view(name, note.n_namesz) == owner)
      return bytes_at(descriptor, note.n_descsz);
  }
  return {};
}

struct build_id_search {
  uintptr_t address;
  byte_span id;

  // True ends the walk over the loaded objects.
  bool visit(const dl_phdr_info& object) {
    const std::span segments(object.dlpi_phdr, object.dlpi_phnum);
    const auto holds_address = [&](const ElfW(Phdr) & segment) {
      // Unsigned subtraction makes one comparison enough: for a segment at 0x1000 of size 0x200,
      // 0x11ff gives 0x1ff and is inside, while 0xfff wraps to a huge number and is outside.
      return segment.p_type == PT_LOAD && address - (object.dlpi_addr + segment.p_vaddr) < segment.p_memsz;
    };
    if (std::ranges::none_of(segments, holds_address)) return false;
    for (const auto& segment : segments)
      if (segment.p_type == PT_NOTE && id.empty())
        id =
            find_build_id_note(bytes_at(reinterpret_cast<void*>(object.dlpi_addr + segment.p_vaddr), segment.p_filesz));
    // The walk ends even without an id, as no other object holds the address.
    return true;
  }
};

}  // namespace

std::string_view process_name_from(std::string_view invocation, std::string_view executable_path) {
  if (invocation.find('/') == invocation.npos) return after_last('\\', invocation);
  // For `/opt/run --in /tmp/x` started from `/opt/run`, the last slash of the invocation would
  // give `x`; the executable's path gives `run`.
  const bool names_executable = !executable_path.empty() && invocation.starts_with(executable_path);
  return after_last('/', names_executable ? executable_path : invocation);
}

const char* process_name_cached() {
  // Never destroyed: the system log keeps the pointer, and exit handlers may still log.
  [[clang::no_destroy]] static const std::string name = [] {
    if (const char* chosen = os_getenv("VORL_PROCESS_NAME")) return std::string(chosen);
    return std::string(process_name_from(program_invocation_name, os_get_exe_path().value_or("")));
  }();
  return name.c_str();
}

bool process_is_privileged() { return geteuid() != getuid() || getegid() != getgid(); }

std::optional<std::string> os_get_exe_path() {
  for (const char* link : {"/proc/self/exe", "/proc/curproc/exe", "/proc/curproc/file"}) {
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path);
    if (length == sizeof path) break;  // it may have been cut
    if (length > 0) return std::string(path, size_t(length));
  }
  return std::nullopt;
}

std::optional<std::string> os_get_command_line() {
  std::optional<std::string> arguments = os_read_file("/proc/self/cmdline");
  if (arguments) std::ranges::replace(*arguments, '\0', ' ');
  return arguments;
}

std::optional<uint64_t> os_total_physical_memory() {
  const std::optional pages = positive_sysconf(_SC_PHYS_PAGES);
  const std::optional page_size = os_get_page_size();
  return pages && page_size ? std::optional(*pages * *page_size) : std::nullopt;
}

std::optional<uint64_t> os_get_available_memory() {
  const std::string report = os_read_file("/proc/meminfo").value_or("");
  const size_t line = report.find("MemAvailable:");
  uint64_t kibibytes;
  // The search result is tested first, so that `report` is never indexed with npos.
  if (line == report.npos || std::sscanf(&report[line], "MemAvailable: %" SCNu64, &kibibytes) != 1) return std::nullopt;
  return kibibytes * 1024;
}

std::optional<uint64_t> os_get_page_size() { return positive_sysconf(_SC_PAGESIZE); }

// The span points into the loaded object and lasts only as long as that stays loaded.
std::span<const uint8_t> build_id_for_address(const void* address) {
  build_id_search search{reinterpret_cast<uintptr_t>(address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) { return int(static_cast<build_id_search*>(data)->visit(*object)); },
      &search);
  return search.id;
}

}  // namespace brelind
