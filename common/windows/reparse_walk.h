// The way to a host file that is to be written, walked one name at a time
// from the root: a symbolic link or junction on it (a reparse point that
// names another path) is followed only where its owner is an administrator,
// the process's own user, or the owner of the directory that holds it, in
// that last case only to a file of that same owner. Any user may make a
// junction in a directory they may write, and a junction can only stand for
// a directory, so every name on the way is looked at, not the last alone.
// The walk sees the file system through NameLookup, so the rule is tested on
// made-up trees where the system at hand (Wine) makes no reparse points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

// A security identifier as its bytes; empty where it is not known.
using SidBytes = std::vector<std::uint8_t>;

// Whether an owner stands for root: the Administrators group, SYSTEM or
// TrustedInstaller.
bool standsForAdministrator(const SidBytes& owner);

// Whether a link owned by `link`, in a directory owned by `holder`, may be
// followed by a process of user `self`. Following one of the directory
// owner's sets `fileOwner`, the owner the file reached must have; one of
// another owner after it is refused. An owner not known is refused.
bool mayFollowLink(const SidBytes& link, const SidBytes& holder, const SidBytes& self,
                   std::optional<SidBytes>& fileOwner);

// One name as it is on disk, not followed.
struct NameSeen {
  bool directory = false;
  bool leadsElsewhere = false;  // a symbolic link or junction
  // Where it leads, as it holds it: a whole path ("\\?\C:\..."), one from
  // the root of its volume ("\DATA"), or one relative to its directory.
  std::wstring target;
  SidBytes owner;          // known where it leads elsewhere
  std::wstring finalPath;  // its own whole path as the system spells it; "" if not told
};

class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // `path` is whole. Returns an error number (dos_errors.h).
  virtual std::uint16_t look(const std::wstring& path, NameSeen& seen) = 0;
  // The owner of a directory walked through.
  virtual std::uint16_t ownerOf(const std::wstring& directory, SidBytes& owner) = 0;
};

struct WalkedPath {
  std::wstring path;                  // the file's own path, the links taken out
  std::optional<SidBytes> fileOwner;  // the owner the file must have, where one is required
  bool spelledBySystem = false;       // `path` is the file's finalPath
};

// Walks `path`, a whole path, to the file at its end. Returns 0, or
// kLinkNotFollowed for a link the rule refuses, kFileNotFound or
// kPathNotFound for a name missing, or the lookup's error.
std::uint16_t walkForWriting(NameLookup& lookup, const std::wstring& path, const SidBytes& self,
                             WalkedPath& walked);

// Where a reparse point leads, from its data as FSCTL_GET_REPARSE_POINT
// gives it, in NameSeen's form; false where it is not a symbolic link or
// junction with a target this code can follow.
bool reparseTargetOf(const std::uint8_t* data, std::size_t size, std::wstring& target);

// The length of the root of a whole path: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\"; 0 for a path
// that is not whole.
std::size_t rootLength(const std::wstring& path);

}  // namespace support
