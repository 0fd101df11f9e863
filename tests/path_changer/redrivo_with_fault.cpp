// redrivo with one call of the file-system seam made to fail, for tests that
// drive it on a terminal of its own:
//   redrivo_with_fault OPERATION ERROR SKIP [ARGUMENT...]
// OPERATION is an opName ("none": no fault); ERROR and SKIP as failCall takes them.
//   redrivo_with_fault strandRenames COUNT ASIDE
// The first COUNT renames fail as strandRenames makes them (ASIDE 1: the file
// is moved to its backup name first), with error 5. The ARGUMENTs are
// redrivo's own.
#include <string>
#include <vector>
#include <string_view>

#include "redrivo_main.h"
#include "test_file_system.h"

int main(int argc, char** argv) {
  using testing_support::Op;
  if (argc < 4) return 120;
  testing_support::TestFileSystem files;
  if (std::string_view(argv[1]) == "strandRenames")
    files.strandRenames(std::stoi(argv[2]), std::stoi(argv[3]) != 0, 5);
  for (int op = 0; op < static_cast<int>(Op::count); ++op)
    if (std::string_view(argv[1]) == testing_support::opName(static_cast<Op>(op)))
      files.failCall(static_cast<Op>(op), static_cast<std::uint16_t>(std::stoi(argv[2])),
                     std::stoi(argv[3]));
  std::vector<char*> redrivoArgv = {argv[0]};
  redrivoArgv.insert(redrivoArgv.end(), argv + 4, argv + argc);
  redrivoArgv.push_back(nullptr);
  return redrivo::redrivoMain(argc - 3, redrivoArgv.data(), files);
}
