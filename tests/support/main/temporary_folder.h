// A folder for a test's files, removed with all that it holds when the test is done.
#pragma once

#include <filesystem>
#include <string>

namespace brelind {

class temporary_folder {
 public:
  temporary_folder() : temporary_folder(std::filesystem::temp_directory_path()) {}
  // A folder inside `parent`, which goes with it.
  explicit temporary_folder(const std::filesystem::path& parent);
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;
  ~temporary_folder();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace brelind
