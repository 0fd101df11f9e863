// Opening a host's file on Windows where other users may have put something
// else under its name: a device's reserved name, a directory, or a symbolic
// link or junction of theirs on the way. Wine shows no reparse points and
// no other owners, so the rule for them is tested on the walk's own seam:
// made-up trees and reparse data, and the owner rule on real identifiers.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "fixtures.h"
#include "host_file_open.h"
#include "reparse_walk.h"
#include "system/dos_errors.h"
#include "wide_text.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using support::SidBytes;

// Turns the text form of an identifier into its bytes. EXPECT is used because ASSERT returns no
// value and so compiles only in functions returning void. A text that cannot be converted fails
// the test and gives an empty result.
SidBytes sid(const wchar_t* text) {
  PSID made = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &made)) << support::toUtf8(text);
  if (made == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(made);
  // Copied out before LocalFree, as the system allocated the buffer `bytes` points into.
  // GetLengthSid gives the length, which grows with the number of parts in the identifier.
  SidBytes copy(bytes, bytes + GetLengthSid(made));
  LocalFree(made);
  return copy;
}

const wchar_t* const kAdministrators = L"S-1-5-32-544";
const wchar_t* const kSystem = L"S-1-5-18";
const wchar_t* const kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The users made up here differ in the last number only (1001, 1002, 1003), so a comparison that
// stops short of the whole identifier would take one for another.
const wchar_t* const kSelf = L"S-1-5-21-1-2-3-1001";
const wchar_t* const kHostOwner = L"S-1-5-21-1-2-3-1002";  // owns the host directory
const wchar_t* const kOther = L"S-1-5-21-1-2-3-1003";
// Differs from kAdministrators in the last number only, 545 against 544: being a built-in group is
// not enough to be an administrator.
const wchar_t* const kUsers = L"S-1-5-32-545";

TEST(ReservedDeviceName, TheDevicesEveryDirectoryHoldsAndNothingElse) {
  struct Row {
    const wchar_t* name;
    bool reserved;
  };
  const Row rows[] = {
      {L"CON", true},       {L"con", true},        {L"CON.DIR", true},   {L"Con.Dir", true},
      {L"NUL", true},       {L"nul.dat", true},    {L"NUL .DIR", true},  {L"NUL.tar.gz", true},
      {L"AUX", true},       {L"PRN", true},        {L"COM1", true},      {L"com9.dir", true},
      {L"COM0", true},      {L"LPT1.DIR", true},   {L"COM\u00b9", true}, {L"LPT\u00b3.DIR", true},
      {L"CONIN$", true},    {L"CONOUT$", true},    {L"CON:", true},      {L"NUL:stream", true},
      {L"CONFIG.DAT", false}, {L"CONS", false},    {L"COM10", false},    {L"COM", false},
      {L"LPT", false},      {L"ACON.DIR", false},  {L"NULL.DIR", false}, {L"FILES.DIR", false},
      {L"", false},         {L".CON", false},      {L" CON", false},     {L"COMA", false},
      {L"COM\u00b4", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(support::isReservedDeviceName(row.name), row.reserved) << support::toUtf8(row.name);
}

TEST(ReparseRule, OnlyAnAdministratorsOurOwnOrTheDirectoryOwnersLinkIsFollowed) {
  struct Row {
    const char* name;
    const wchar_t* link;    // its owner; nullptr: not known
    const wchar_t* holder;  // the directory's owner
    const wchar_t* ownerBefore;  // required by a link followed earlier; nullptr: none
    bool follows;
    // The requirement as the call must leave it, checked for refused links as well as followed
    // ones.
    const wchar_t* ownerAfter;
  };
  // Two things decide a row: who owns the link, and what an earlier link already requires. In
  // TheDirectoryOwnersAfterAnothersLink the link belongs to the directory's owner, which alone
  // would do, but kOther is already required, so it is refused and kOther stays. Administrators'
  // links and our own neither set a requirement nor change one: OurOwnAfterTheOwnersLink goes in
  // with kHostOwner and comes out with it.
  const Row rows[] = {
      {"AdministratorsInAnotherUsersDirectory", kAdministrators, kOther, nullptr, true, nullptr},
      {"SystemsLink", kSystem, kOther, nullptr, true, nullptr},
      {"TrustedInstallersLink", kTrustedInstaller, kOther, nullptr, true, nullptr},
      {"OurOwn", kSelf, kOther, nullptr, true, nullptr},
      {"OurOwnAfterTheOwnersLink", kSelf, kOther, kHostOwner, true, kHostOwner},
      {"AnotherUsersInAnAdministratorsDirectory", kOther, kAdministrators, nullptr, false, nullptr},
      {"TheUsersGroupIsNoAdministrator", kUsers, kOther, nullptr, false, nullptr},
      {"TheDirectoryOwners", kHostOwner, kHostOwner, nullptr, true, kHostOwner},
      {"TheDirectoryOwnersAgain", kHostOwner, kHostOwner, kHostOwner, true, kHostOwner},
      {"TheDirectoryOwnersAfterAnothersLink", kHostOwner, kHostOwner, kOther, false, kOther},
      {"OwnerNotKnown", nullptr, kHostOwner, nullptr, false, nullptr},
  };
  SidBytes self = sid(kSelf);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Passed in and out of mayFollowLink, so it is made anew for each row; one kept from the row
    // before would change the next result.
    std::optional<SidBytes> owner;
    if (row.ownerBefore != nullptr) owner = sid(row.ownerBefore);
    // An owner that is not known is passed as empty bytes, and must not be followed even in a
    // directory whose owner is known.
    SidBytes link = row.link != nullptr ? sid(row.link) : SidBytes{};
    EXPECT_EQ(support::mayFollowLink(link, sid(row.holder), self, owner), row.follows);
    // Compared as optionals, so that "nothing required" and "an empty identifier required" are not
    // taken for the same.
    EXPECT_EQ(owner, row.ownerAfter != nullptr ? std::optional<SidBytes>(sid(row.ownerAfter))
                                               : std::nullopt);
  }
}

TEST(ReparseRule, RootsOfWholePaths) {
  struct Row {
    const wchar_t* path;
    // Counted in characters, with the separator after the root when there is one; 0 means the path
    // is not whole.
    std::size_t root;
  };
  // "\\server\share\" is 2+6+1+5+1 = 15 characters, and 14 when the path ends at the share.
  // "\\?\C:\" is 4+3 = 7. "\HOST" and "C:HOST" give 0 because they depend on the current drive or
  // directory, and a server without a share gives 0 because there is no volume to start from.
  const Row rows[] = {
      {L"C:\\HOST", 3},
      {L"c:/HOST", 3},
      {L"\\\\server\\share\\HOST", 15},
      {L"\\\\server\\share", 14},
      {L"\\\\?\\C:\\HOST", 7},
      {L"\\\\?\\UNC\\server\\share\\HOST", 21},
      {L"\\\\?\\Volume{0d1e}\\HOST", 17},
      {L"\\\\.\\C:\\HOST", 7},
      {L"HOST\\FILE", 0},
      {L"\\HOST", 0},
      {L"C:HOST", 0},
      {L"\\\\server", 0},
      {L"\\\\server\\", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(support::rootLength(row.path), row.root) << support::toUtf8(row.path);
}

// Reparse data laid out as the system gives it: tag, length, the names'
// offsets and lengths, a symbolic link's flags, then the names.
std::vector<std::uint8_t> reparseData(std::uint32_t tag, std::wstring substitute,
                                      std::uint32_t flags = 0, std::size_t cut = 0) {
  // Only a symbolic link has the four bytes of flags between the name fields and the names. Every
  // other tag, known or not, is laid out as a junction.
  bool link = tag == IO_REPARSE_TAG_SYMLINK;
  // The name meant for display. It differs from the substitute name, so a reader that takes the
  // wrong one of the two gives a wrong target.
  std::wstring print = L"shown";
  std::vector<std::uint8_t> data;
  // Low byte first, as Windows stores numbers; put32 likewise writes its low half first.
  auto put16 = [&](std::size_t value) {
    data.push_back(static_cast<std::uint8_t>(value));
    data.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  auto put32 = [&](std::uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  // In bytes: a wchar_t is two bytes on Windows.
  std::size_t names = (substitute.size() + print.size()) * 2;
  put32(tag);
  put16((link ? 12 : 8) + names);
  put16(0);
  // The substitute name starts at offset 0 of the names. The display name follows it directly,
  // with no terminator between, so its offset equals the substitute's length.
  put16(0);
  put16(substitute.size() * 2);
  put16(substitute.size() * 2);
  put16(print.size() * 2);
  if (link) put32(flags);
  for (wchar_t c : substitute + print) put16(c);
  // Cut after the lengths are written, so they still describe the whole data and now run past its
  // end.
  data.resize(data.size() - cut);
  return data;
}

TEST(ReparseRule, TheTargetIsTakenFromTheDataOfALinkOrJunctionOnly) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> data;
    bool understood;
    const wchar_t* target;
  };
  const Row rows[] = {
      {"WholeSymbolicLink", reparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\ELSE\\F.DAT"), true,
       L"\\\\?\\C:\\ELSE\\F.DAT"},
      {"RelativeSymbolicLink", reparseData(IO_REPARSE_TAG_SYMLINK, L"..\\F.DAT", 1), true,
       L"..\\F.DAT"},
      {"FromTheVolumesRoot", reparseData(IO_REPARSE_TAG_SYMLINK, L"\\DATA\\F.DAT", 1), true,
       L"\\DATA\\F.DAT"},
      {"Junction", reparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\D:\\REAL"), true,
       L"\\\\?\\D:\\REAL"},
      {"VolumeMountPoint", reparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\Volume{0d1e}\\"), true,
       L"\\\\?\\Volume{0d1e}\\"},
      {"DevicePath", reparseData(IO_REPARSE_TAG_SYMLINK, L"\\Device\\HarddiskVolume2\\F"), false,
       nullptr},
      {"AnotherKind", reparseData(0x80000013, L"\\??\\C:\\F"), false, nullptr},
      {"CutShort", reparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\D:\\REAL", 0, 4), false,
       nullptr},
      {"HeaderOnly", reparseData(IO_REPARSE_TAG_SYMLINK, L"", 0, 16), false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring target;
    EXPECT_EQ(support::reparseTargetOf(row.data.data(), row.data.size(), target), row.understood);
    // A refused row has a null target, which must not reach toUtf8.
    if (row.understood) {
      EXPECT_EQ(support::toUtf8(target), support::toUtf8(row.target));
    }
  }
}

// A made-up tree: each name with what it is, a link with its target and
// owner; directories with their owners.
class FakeTree final : public support::NameLookup {
 public:
  // Called again for a directory already in the tree, it only changes the owner; cases use this to
  // give D:\REAL to kOther.
  FakeTree& directory(const std::wstring& path, const wchar_t* owner = kHostOwner) {
    names_[plain(path)].directory = true;
    owners_[plain(path)] = sid(owner);
    return *this;
  }
  FakeTree& file(const std::wstring& path) {
    // The lookup alone makes the entry: the name then exists, and is neither a directory nor a
    // link.
    names_[plain(path)];
    return *this;
  }
  // A name the system spells otherwise than asked (a short name, another case).
  FakeTree& spelled(const std::wstring& path, const std::wstring& finalPath, bool directory) {
    // The name asked for and the final path are separate: only the first becomes a key, so the
    // name under its final path must be added by itself if the walk is to find it.
    names_[plain(path)].directory = directory;
    names_[plain(path)].finalPath = finalPath;
    return *this;
  }
  // May be planted over a name already there. C:\HOST\FILES then stays marked as a directory and
  // leads elsewhere as well. The owner stored here is the link's own, not that of the directory it
  // is in.
  FakeTree& link(const std::wstring& path, const std::wstring& target, const wchar_t* owner) {
    support::NameSeen& seen = names_[plain(path)];
    seen.leadsElsewhere = true;
    seen.target = target;
    seen.owner = sid(owner);
    return *this;
  }
  // A name not in the tree is kFileNotFound wherever it stands in the path. The tree knows no
  // kPathNotFound, so where a case expects that, the walk itself has to tell a missing directory
  // from a missing file.
  std::uint16_t look(const std::wstring& path, support::NameSeen& seen) override {
    auto found = names_.find(plain(path));
    if (found == names_.end()) return support::kFileNotFound;
    seen = found->second;
    return support::kNoError;
  }
  std::uint16_t ownerOf(const std::wstring& directory, SidBytes& owner) override {
    askedOwnerOf.push_back(directory);
    // A directory with no owner recorded gives empty bytes and still no error.
    owner = owners_[plain(directory)];
    return support::kNoError;
  }
  std::vector<std::wstring> askedOwnerOf;

 private:
  // The system takes "\\?\C:\..." and "C:\..." for one path.
  static std::wstring plain(const std::wstring& path) {
    // Takes off the four characters of the prefix: "\\?\C:\ELSE" becomes "C:\ELSE". Letter case is
    // kept, so a name must be asked for in the case it was planted in.
    return path.starts_with(L"\\\\?\\") ? path.substr(4) : path;
  }
  std::map<std::wstring, support::NameSeen> names_;
  // Owners of directories, kept apart from NameSeen::owner, because the rule compares a link's
  // owner with the owner of the directory holding it.
  std::map<std::wstring, SidBytes> owners_;
};

// The host: C:\HOST, the host owner's, with FILES in it; C:\ELSE and
// D:\REAL elsewhere.
FakeTree hostTree() {
  FakeTree tree;
  tree.directory(L"C:\\HOST").directory(L"C:\\HOST\\FILES").file(L"C:\\HOST\\FILES\\A.DIR");
  // C:\ELSE is the administrators' and D:\REAL, by the default argument, the host owner's. B.DIR
  // and anything called NONE are left out, for the cases that need a missing name.
  tree.file(L"C:\\HOST\\MYSTIC.DAT").directory(L"C:\\ELSE", kAdministrators);
  tree.file(L"C:\\ELSE\\A.DIR").directory(L"D:\\REAL").file(L"D:\\REAL\\A.DIR");
  return tree;
}

// One walk: `plant` changes a fresh hostTree(), then `path` is walked. With an error expected,
// `reached` and `fileOwner` are null and not looked at.
struct WalkCase {
  const char* name;
  std::function<void(FakeTree&)> plant;
  const wchar_t* path;
  std::uint16_t error;
  const wchar_t* reached;     // where the walk ends, when it does
  const wchar_t* fileOwner;   // nullptr: none required
};
// Without this gtest shows a failed case's parameter as raw bytes.
std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.name; }

class ReparseWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ReparseWalk, FollowsOnlyWhatTheRuleAllowsOnTheWholeWay) {
  const WalkCase& c = GetParam();
  FakeTree tree = hostTree();
  c.plant(tree);
  support::WalkedPath walked;
  EXPECT_EQ(support::walkForWriting(tree, c.path, sid(kSelf), walked), c.error);
  // After an expected error there is no end of the walk to compare, and c.reached is null.
  if (c.error != 0) return;
  EXPECT_EQ(support::toUtf8(walked.path), support::toUtf8(c.reached));
  // The owner the file itself must have, left over from the links followed on the way.
  EXPECT_EQ(walked.fileOwner,
            c.fileOwner != nullptr ? std::optional<SidBytes>(sid(c.fileOwner)) : std::nullopt);
}

// The last argument makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Trees, ReparseWalk,
    testing::Values(
        WalkCase{"PlainFile", [](FakeTree&) {}, L"C:\\HOST\\FILES\\A.DIR", 0,
                 L"C:\\HOST\\FILES\\A.DIR", nullptr},
        WalkCase{"DotsTakenOut", [](FakeTree&) {}, L"C:\\HOST\\.\\FILES\\A.DIR", 0,
                 L"C:\\HOST\\FILES\\A.DIR", nullptr},
        WalkCase{"MissingFile", [](FakeTree&) {}, L"C:\\HOST\\FILES\\B.DIR", support::kFileNotFound,
                 nullptr, nullptr},
        WalkCase{"MissingDirectory", [](FakeTree&) {}, L"C:\\HOST\\NONE\\A.DIR",
                 support::kPathNotFound, nullptr, nullptr},
        WalkCase{"FileUsedAsDirectory", [](FakeTree&) {}, L"C:\\HOST\\MYSTIC.DAT\\A.DIR",
                 support::kPathNotFound, nullptr, nullptr},
        // Any user who may write the host may make a junction in it.
        WalkCase{"AnotherUsersJunctionOnTheWay",
                 [](FakeTree& t) { t.link(L"C:\\HOST\\FILES", L"\\\\?\\C:\\ELSE", kOther); },
                 L"C:\\HOST\\FILES\\A.DIR", support::kLinkNotFollowed, nullptr, nullptr},
        WalkCase{"AnotherUsersJunctionHigherUp",
                 [](FakeTree& t) { t.link(L"C:\\HOST", L"\\\\?\\C:\\ELSE", kOther); },
                 L"C:\\HOST\\A.DIR", support::kLinkNotFollowed, nullptr, nullptr},
        WalkCase{"AnotherUsersLinkLast",
                 [](FakeTree& t) {
                   // The rule holds for the last name too, not just for directories on the way.
                   t.link(L"C:\\HOST\\MYSTIC.DAT", L"\\\\?\\C:\\ELSE\\A.DIR", kOther);
                 },
                 L"C:\\HOST\\MYSTIC.DAT", support::kLinkNotFollowed, nullptr, nullptr},
        WalkCase{"AnAdministratorsJunction",
                 [](FakeTree& t) {
                   // The same junction as in AnotherUsersJunctionOnTheWay; only its owner differs.
                   // The rest of the path is put after the target, whose "\\?\" prefix stays in
                   // the result.
                   t.link(L"C:\\HOST\\FILES", L"\\\\?\\C:\\ELSE", kAdministrators);
                 },
                 L"C:\\HOST\\FILES\\A.DIR", 0, L"\\\\?\\C:\\ELSE\\A.DIR", nullptr},
        WalkCase{"OurOwnLink",
                 [](FakeTree& t) {
                   t.link(L"C:\\HOST\\MYSTIC.DAT", L"\\\\?\\C:\\ELSE\\A.DIR", kSelf);
                 },
                 L"C:\\HOST\\MYSTIC.DAT", 0, L"\\\\?\\C:\\ELSE\\A.DIR", nullptr},
        WalkCase{"TheHostOwnersJunctionToItsOwnFiles",
                 [](FakeTree& t) { t.link(L"C:\\HOST\\FILES", L"\\\\?\\D:\\REAL", kHostOwner); },
                 L"C:\\HOST\\FILES\\A.DIR", 0, L"\\\\?\\D:\\REAL\\A.DIR", kHostOwner},
        WalkCase{"TheHostOwnersJunctionThenAnotherUsersLink",
                 [](FakeTree& t) {
                   // This junction belongs to the owner of C:\HOST, so it is followed and requires
                   // kHostOwner from then on. The second link belongs to the owner of D:\REAL and
                   // would do by itself, but kOther is not kHostOwner. Were it followed, the walk
                   // would end in kFileNotFound, as D:\B.DIR does not exist.
                   t.link(L"C:\\HOST\\FILES", L"\\\\?\\D:\\REAL", kHostOwner);
                   t.directory(L"D:\\REAL", kOther);
                   t.link(L"\\\\?\\D:\\REAL\\A.DIR", L"..\\B.DIR", kOther);
                 },
                 L"C:\\HOST\\FILES\\A.DIR", support::kLinkNotFollowed, nullptr, nullptr},
        // The directory a link is in is where the walk is, links taken out.
        WalkCase{"ALinkInADirectoryReachedThroughAJunction",
                 [](FakeTree& t) {
                   // An administrators' junction requires nobody, so the next link is judged on
                   // its own: its owner also owns D:\REAL, where it lies. Judged by C:\HOST, which
                   // is the host owner's, it would be refused.
                   t.link(L"C:\\HOST\\FILES", L"\\\\?\\D:\\REAL", kAdministrators);
                   t.directory(L"D:\\REAL", kOther);
                   t.link(L"\\\\?\\D:\\REAL\\A.DIR", L"\\\\?\\C:\\ELSE\\A.DIR", kOther);
                 },
                 L"C:\\HOST\\FILES\\A.DIR", 0, L"\\\\?\\C:\\ELSE\\A.DIR", kOther},
        WalkCase{"RelativeLinkFromItsOwnDirectory",
                 [](FakeTree& t) {
                   // Counted from C:\HOST\FILES, where the link is: two steps up give C:\, then
                   // ELSE\A.DIR.
                   t.link(L"C:\\HOST\\FILES\\B.DIR", L"..\\..\\ELSE\\A.DIR", kSelf);
                 },
                 L"C:\\HOST\\FILES\\B.DIR", 0, L"C:\\ELSE\\A.DIR", nullptr},
        WalkCase{"DotsNeverAboveTheRoot",
                 [](FakeTree& t) { t.link(L"C:\\HOST\\B.DIR", L"..\\..\\..\\ELSE\\A.DIR", kSelf); },
                 L"C:\\HOST\\B.DIR", 0, L"C:\\ELSE\\A.DIR", nullptr},
        WalkCase{"LinkFromTheVolumesRoot",
                 [](FakeTree& t) { t.link(L"C:\\HOST\\B.DIR", L"\\ELSE\\A.DIR", kSelf); },
                 L"C:\\HOST\\B.DIR", 0, L"C:\\ELSE\\A.DIR", nullptr},
        WalkCase{"LinksInALoop",
                 [](FakeTree& t) {
                   // Both links are our own, so the owner rule lets them pass; the walk must give
                   // up by itself instead of going round without end.
                   t.link(L"C:\\HOST\\B.DIR", L"C.DIR", kSelf);
                   t.link(L"C:\\HOST\\C.DIR", L"B.DIR", kSelf);
                 },
                 L"C:\\HOST\\B.DIR", support::kGeneralFailure, nullptr, nullptr},
        WalkCase{"DanglingLink",
                 [](FakeTree& t) { t.link(L"C:\\HOST\\B.DIR", L"NONE.DIR", kSelf); },
                 L"C:\\HOST\\B.DIR", support::kFileNotFound, nullptr, nullptr},
        WalkCase{"GoesOnAsTheSystemSpellsAName",
                 [](FakeTree& t) {
                   // A.DIR is planted under "Files Area" only. A walk that kept the name FILES~1
                   // as it was asked for would not find it.
                   t.spelled(L"C:\\HOST\\FILES~1", L"\\\\?\\C:\\HOST\\Files Area", true);
                   t.spelled(L"C:\\HOST\\Files Area\\A.DIR",
                             L"\\\\?\\C:\\HOST\\Files Area\\A.DIR", false);
                 },
                 L"C:\\HOST\\FILES~1\\A.DIR", 0, L"\\\\?\\C:\\HOST\\Files Area\\A.DIR", nullptr},
        WalkCase{"NotAWholePath", [](FakeTree&) {}, L"HOST\\A.DIR", support::kPathNotFound,
                 nullptr, nullptr}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Real opens: what Wine shows of devices and directories.
struct OpenCase {
  const char* name;
  const char* file;  // the name opened in the test's directory
  std::function<void(const fs::path& dir)> setUp;
  // The errors expected when opening for writing and for reading; 0 means the file opens.
  std::uint16_t forWriting;
  std::uint16_t forReading;
};
std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.name; }

class HostFileOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(HostFileOpen, NeverWaitsAndGivesARegularFileOnly) {
  const OpenCase& c = GetParam();
  TempDir dir;
  c.setUp(dir.path());
  // Both opens use the same directory, set up once, so the first must leave nothing behind that
  // changes the second.
  for (bool writes : {true, false}) {
    SCOPED_TRACE(writes ? "for writing" : "for reading");
    support::FileSystem& files = support::systemFileSystem();
    support::FileSystem::Handle handle;
    std::uint16_t error = files.openFile((dir / c.file).string(),
                                         writes ? support::OpenMode::readWrite
                                                : support::OpenMode::readOnly,
                                         handle);
    EXPECT_EQ(error, writes ? c.forWriting : c.forReading);
    // A handle is given exactly when there is no error, so a refused open leaves nothing to close.
    EXPECT_EQ(handle != support::FileSystem::kNoHandle, error == 0);
    if (error != 0) continue;
    Bytes read(4);
    std::size_t got = 0;
    EXPECT_EQ(files.readAt(handle, read.data(), read.size(), 0, got), 0);
    // The first 4 of the 60 bytes of value 1 that regularFile wrote: the handle is on that file
    // and not on something else.
    EXPECT_EQ(read, Bytes(4, 1));
    files.closeFile(handle);
  }
  // Windows does not delete a file marked read-only, so the mark is taken off while `dir` still
  // exists. Done for every case, as it does no harm to the others.
  SetFileAttributesW((dir / "FILE.DAT").c_str(), FILE_ATTRIBUTE_NORMAL);  // to be removed
}

void regularFile(const fs::path& d) { writeFile(d / "FILE.DAT", Bytes(60, 1)); }

// A missing last name is kFileNotFound; a missing or unsuitable name before it is kPathNotFound,
// as in "FILE.DAT/FILE.DAT", which goes through a regular file. No file is made under the device
// names, yet they give kNotRegularFile and not kFileNotFound: the name alone decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostFileOpen,
    testing::Values(
        OpenCase{"RegularFile", "FILE.DAT", regularFile, 0, 0},
        OpenCase{"Directory", "FILE.DAT",
                 [](const fs::path& d) { fs::create_directory(d / "FILE.DAT"); },
                 support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"Nul", "NUL", regularFile, support::kNotRegularFile, support::kNotRegularFile},
        OpenCase{"ConsoleAsAListing", "CON.DIR", regularFile, support::kNotRegularFile,
                 support::kNotRegularFile},
        OpenCase{"SerialPortAsAListing", "com1.dir", regularFile, support::kNotRegularFile,
                 support::kNotRegularFile},
        OpenCase{"AuxWithSpaces", "AUX  .DAT", regularFile, support::kNotRegularFile,
                 support::kNotRegularFile},
        OpenCase{"ReadOnlyAttribute", "FILE.DAT",
                 [](const fs::path& d) {
                   // Written before it is marked, since a read-only file cannot be opened for
                   // writing afterwards.
                   regularFile(d);
                   SetFileAttributesW((d / "FILE.DAT").c_str(), FILE_ATTRIBUTE_READONLY);
                 },
                 support::kAccessDenied, 0},
        OpenCase{"Missing", "NONE.DAT", regularFile, support::kFileNotFound,
                 support::kFileNotFound},
        OpenCase{"InAMissingDirectory", "NONE/FILE.DAT", regularFile, support::kPathNotFound,
                 support::kPathNotFound},
        OpenCase{"FileUsedAsDirectory", "FILE.DAT/FILE.DAT", regularFile, support::kPathNotFound,
                 support::kPathNotFound}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(PathOfOpenFile, IsTakenFromTheHandleNotFromTheName) {
  TempDir dir;
  writeFile(dir / "MYSTIC.DAT", Bytes(60, 1));
  support::FileSystem& files = support::systemFileSystem();
  support::FileSystem::Handle handle;
  // ASSERT, because everything after it needs an open handle.
  ASSERT_EQ(files.openFile((dir / "MYSTIC.DAT").string(), support::OpenMode::readWrite, handle), 0);
  std::string canonical, path;
  ASSERT_EQ(files.canonicalPath((dir / "MYSTIC.DAT").string(), canonical), 0);
  // The name it was opened under is not looked up: one leading nowhere
  // gives the same path.
  EXPECT_EQ(files.pathOfOpenFile(handle, (dir / "NONE.DAT").string(), path), 0);
  // Equal as text, not merely the same file, so paths from the two calls can be compared directly.
  EXPECT_EQ(path, canonical);
  EXPECT_EQ(path.find('\\'), std::string::npos) << path;
  // Compared with the test's own path as well, since two calls agreeing on a wrong path would pass
  // the check above.
  EXPECT_TRUE(sameHostPath(path, dir / "MYSTIC.DAT"));
  files.closeFile(handle);
}

}  // namespace
}  // namespace testing_support
