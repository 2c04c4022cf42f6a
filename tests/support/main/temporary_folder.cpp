/*
 * Makes the folder with mkdtemp, which writes the unique name into path_ itself, and throws on
 * failure; the destructor ignores errors instead of throwing.
 */
#include "support/main/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brelind {

temporary_folder::temporary_folder(const std::filesystem::path& parent) : path_(parent / "brelind-test-XXXXXX") {
  if (!mkdtemp(path_.data())) throw std::system_error(errno, std::generic_category(), path_);
}

temporary_folder::~temporary_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace brelind
