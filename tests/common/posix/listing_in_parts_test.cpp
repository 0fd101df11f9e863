// A directory listed in parts gives the names one pass gives, in its order,
// each once: with parts of many names, and with more parts than names, where
// most parts are empty or hold one name that may be the next part's.
#include "listing_in_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace testing_support {
namespace {

std::vector<std::string> onePass(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

TEST(ListingInParts, GivesTheNamesOfOnePassInItsOrder) {
  struct Case {
    int files;
    unsigned parts;
  };
  const Case cases[] = {{3000, 2}, {3000, 3}, {3000, 8}, {3000, 64}, {3, 64}, {1, 8}, {0, 8}, {40, 1000}};
  for (const Case& c : cases) {
    TempDir directory;
    for (int i = 0; i < c.files; ++i)
      std::ofstream(directory / ("file" + std::to_string(i) + ".txt")).put('x');
    if (c.files > 0) std::filesystem::create_directory(directory / "sub");
    int fd = ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!support::listsInParts(fd)) {
      ::close(fd);
      GTEST_SKIP() << "this build or the temporary directory's file system lists in one pass";
    }
    std::vector<std::string> names;
    EXPECT_TRUE(support::listDirectoryInParts(fd, c.parts, names)) << c.files << " in " << c.parts;
    EXPECT_EQ(names, onePass(directory.path())) << c.files << " in " << c.parts;
    // The descriptor is as it was: a pass from it still reads every name.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
  }
}

TEST(ListingInParts, ASmallDirectoryIsLeftToOnePass) {
  TempDir directory;
  std::ofstream(directory / "one.txt").put('x');
  int fd = ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::string> names{"left over"};
  EXPECT_FALSE(support::listDirectoryInParts(fd, names));
  EXPECT_TRUE(names.empty());
  ::close(fd);
}

}  // namespace
}  // namespace testing_support
