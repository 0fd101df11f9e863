// Windows: the copy that replaces MYSTIC.DAT lets only its maker in until it
// carries MYSTIC.DAT's whole security descriptor, which it then keeps.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "change_paths.h"
#include "creator_only_security.h"
#include "in_process_run.h"
#include "redrivo_fixture.h"
#include "run/run.h"
#include "test_file_system.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// A copy of a file's security that outlives the descriptor it came from, so that two files, or one
// file at two times, compare with ==. With `read` false the other fields are just defaults.
struct Security {
  bool read = false;
  std::vector<BYTE> owner, group, dacl;
  bool protectedDacl = false;
  DWORD aceCount = 0;
  bool operator==(const Security&) const = default;
};

// Null gives an empty vector. A missing access list thus differs from one without entries, which
// still has its header bytes.
std::vector<BYTE> bytesOf(const void* at, DWORD size) {
  const auto* bytes = static_cast<const BYTE*>(at);
  return at == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(bytes, bytes + size);
}

Security securityOf(const fs::path& file) {
  Security security;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                DACL_SECURITY_INFORMATION,
                            &owner, &group, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return security;
  // The owner, group and list pointers lead into `descriptor`, so their bytes are copied out
  // before LocalFree.
  security.read = true;
  security.owner = bytesOf(owner, owner != nullptr ? GetLengthSid(owner) : 0);
  security.group = bytesOf(group, group != nullptr ? GetLengthSid(group) : 0);
  security.dacl = bytesOf(dacl, dacl != nullptr ? dacl->AclSize : 0);
  security.aceCount = dacl != nullptr ? dacl->AceCount : 0;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // Protected means that the list takes no inherited entries from the directory.
  security.protectedDacl =
      GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
  LocalFree(descriptor);
  return security;
}

std::vector<fs::path> copiesIn(const fs::path& dir) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".MYSTIC.DAT.new-")) copies.push_back(entry.path());
  return copies;
}

TEST(RedrivoCopySecurity, TheCopyLetsOnlyItsMakerInThenTakesTheFilesWholeDescriptor) {
  RedrivoHost host;
  host.write(1);
  // Where the file system keeps no descriptor of a file's own, there is
  // nothing to see.
  fs::path probe = host.dir / "probe";
  // The probe is made with the same creatorOnlySecurity() that the copy's list is compared with
  // further down. Its share mode of 0 means it must be closed before it can be removed.
  HANDLE made = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, support::creatorOnlySecurity(),
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  Security probed = securityOf(probe);
  fs::remove(probe);
  if (!probed.read || !probed.protectedDacl || probed.aceCount != 1)
    GTEST_SKIP() << "this file system keeps no security descriptor of a file's own (read "
                 << probed.read << ", protected " << probed.protectedDacl << ", entries "
                 << probed.aceCount << ")";
  // Taken before the run, as the run replaces the file.
  Security original = securityOf(host.mysticPath());
  ASSERT_TRUE(original.read);

  ChangeDirectory here(host.dir.path());
  ScopedEnvList env(host.env());
  TestFileSystem files;
  std::vector<Security> beforeItsOwn;
  // Looks at the copy just before the first copyMetadata call, the last moment at which it still
  // has the security it was created with. After the run it would be too late: the copy is then
  // MYSTIC.DAT itself.
  files.beforeCall = [&](Op op, int index, int) {
    if (op == Op::copyMetadata && index == 0)
      for (const fs::path& copy : copiesIn(host.dir.path())) beforeItsOwn.push_back(securityOf(copy));
  };
  // Nine configuration paths get D, and the two paths of the one language record get E.
  std::string keys = "DDDDDDDDDEE";
  ScriptedConsole console(std::deque<int>(keys.begin(), keys.end()));
  support::bindConsole(console);
  RunResult result = runInProcess([&] { redrivo::changePaths(console, files); });
  EXPECT_EQ(result.status, 0) << result.report;

  // Exactly one copy must have been seen; this stops the test before [0] is read from an empty
  // vector.
  ASSERT_EQ(beforeItsOwn.size(), 1u);
  EXPECT_TRUE(beforeItsOwn[0].protectedDacl);
  EXPECT_EQ(beforeItsOwn[0].aceCount, 1u);
  EXPECT_EQ(beforeItsOwn[0].dacl, probed.dacl);  // this user alone
  // The replaced file must match in owner, group, list bytes and protection, not merely in who
  // gets in.
  EXPECT_EQ(securityOf(host.mysticPath()), original);
  EXPECT_EQ(copiesIn(host.dir.path()), std::vector<fs::path>{});
}

}  // namespace
}  // namespace testing_support
