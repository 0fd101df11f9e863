/*
 * Builds, on first use, an access list whose one entry gives the process's user full access, and
 * hands out the same static attributes from then on; a failed step is not retried.
 */
#include "creator_only_security.h"

#include <vector>

namespace support {
namespace {

struct CreatorOnly {
  CreatorOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // Expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    bool known = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // The entry's size already counts the SID's first four bytes, so this leaves four spare: 8 +
    // 12 + 28 = 48 for a 28-byte SID.
    acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* list = reinterpret_cast<ACL*>(acl.data());
    // Protected: the directory's inheritable entries are not added to it.
    ready = InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
            AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
  }

  bool ready = false;
  std::vector<BYTE> user;  // this process's TOKEN_USER, which holds the SID
  std::vector<BYTE> acl;
  // Points into `acl`, as `attributes` points here, so the object must stay where it was built.
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

}  // namespace

SECURITY_ATTRIBUTES* creatorOnlySecurity() {
  static CreatorOnly made;
  return made.ready ? &made.attributes : nullptr;
}

}  // namespace support
