// Runs a fuzz target once over each file named on the command line, as libFuzzer does with a corpus, so that the
// inputs that once found a fault stay tested in every build.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    std::ifstream file(argv[index], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[index]);
      return 1;
    }
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), {}};
    std::printf("%s\n", argv[index]);
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
