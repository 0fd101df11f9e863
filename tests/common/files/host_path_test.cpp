// Paths of this system taken apart and joined: the same rules for the
// watch, the replacement and the failure lines, with this platform's
// separators ('/' on POSIX, where '\' is a name's own character; '/' and
// '\' on Windows, whose drives keep their roots).
#include <gtest/gtest.h>

#include <string>

#include "files/host_path.h"

namespace testing_support {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct PathRow {
  const char* path;
  const char* parent;  // on POSIX; on Windows where windowsParent is null
  const char* name;
  const char* windowsParent = nullptr;
  const char* windowsName = nullptr;
};

TEST(HostPath, ParentAndNameOfEachKindOfPath) {
  for (const PathRow& row : {
           PathRow{"/srv/host/files", "/srv/host", "files"},
           PathRow{"/srv/host/files/", "/srv/host", "files"},
           PathRow{"/srv//host", "/srv", "host"},
           PathRow{"/srv", "/", "srv"},
           PathRow{"/", "", ""},
           PathRow{"files", ".", "files"},
           PathRow{"HOST/DATA", "HOST", "DATA"},
           PathRow{".", "", "."},
           // A backslash is a name's own on POSIX, a separator on Windows.
           PathRow{"a/b\\c", "a", "b\\c", "a/b", "c"},
           PathRow{"C:\\HOST\\FILES", ".", "C:\\HOST\\FILES", "C:\\HOST", "FILES"},
           PathRow{"C:\\HOST", ".", "C:\\HOST", "C:\\", "HOST"},
           PathRow{"C:/HOST", "C:", "HOST", "C:/", "HOST"},
           PathRow{"C:\\", ".", "C:\\", "", ""},
           PathRow{"1:M.DIR", ".", "1:M.DIR"},
       }) {
    bool windows = kWindows && row.windowsParent != nullptr;
    EXPECT_EQ(support::hostParent(row.path), windows ? row.windowsParent : row.parent) << row.path;
    EXPECT_EQ(support::hostName(row.path), windows ? row.windowsName : row.name) << row.path;
  }
}

TEST(HostPath, JoinedAndBeside) {
  EXPECT_EQ(support::joinHostPath("", "A.DIR"), "A.DIR");
  EXPECT_EQ(support::joinHostPath(".", "A.DIR"), "A.DIR");
  EXPECT_EQ(support::joinHostPath("/", "srv"), "/srv");
  EXPECT_EQ(support::joinHostPath("/srv/host", "A.DIR"), "/srv/host/A.DIR");
  EXPECT_EQ(support::joinHostPath("/srv/host/", "A.DIR"), "/srv/host/A.DIR");
  EXPECT_EQ(support::besideHostPath("/srv/host/MYSTIC.DAT", ".copy"), "/srv/host/.copy");
  EXPECT_EQ(support::besideHostPath("MYSTIC.DAT", ".copy"), ".copy");
  EXPECT_EQ(support::joinHostPath("C:\\HOST\\", "A.DIR"), kWindows ? "C:\\HOST\\A.DIR" : "C:\\HOST\\/A.DIR");
}

TEST(HostPath, AtOrBelow) {
  EXPECT_TRUE(support::isAtOrBelow("/srv/host", "/srv/host"));
  EXPECT_TRUE(support::isAtOrBelow("/srv/host/files", "/srv/host"));
  EXPECT_TRUE(support::isAtOrBelow("/srv/host", "/"));
  EXPECT_FALSE(support::isAtOrBelow("/srv/hostels", "/srv/host"));
  EXPECT_FALSE(support::isAtOrBelow("/srv", "/srv/host"));
  EXPECT_EQ(support::isAtOrBelow("C:\\HOST\\FILES", "C:\\HOST"), kWindows);
}

}  // namespace
}  // namespace testing_support
