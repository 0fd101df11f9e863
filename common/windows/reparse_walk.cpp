#include "reparse_walk.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string_view>

#include "system/dos_errors.h"

namespace support {
namespace {

constexpr std::uint32_t kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// As many reparse points as the system itself follows in one path.
constexpr int kMaxLinks = 63;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

SidBytes sidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  SidBytes copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

// The end of `count` segments from `at`, each followed by a separator but
// for the last, which may end the path; 0 where one is empty or missing.
std::size_t afterSegments(const std::wstring& path, std::size_t at, int count) {
  for (int i = 0; i < count; ++i) {
    std::size_t end = path.find_first_of(L"\\/", at);
    if (end == at || at >= path.size()) return 0;
    if (end == std::wstring::npos) return i + 1 == count ? path.size() : 0;
    at = end + 1;
  }
  return at;
}

std::vector<std::wstring> namesOf(std::wstring_view rest) {
  std::vector<std::wstring> names;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !isSeparator(rest[i])) continue;
    if (i > begin) names.emplace_back(rest.substr(begin, i - begin));
    begin = i + 1;
  }
  return names;
}

std::wstring joined(const std::wstring& directory, const std::wstring& name) {
  return isSeparator(directory.back()) ? directory + name : directory + L'\\' + name;
}

// ".." of a directory, never above its root.
std::wstring parentOf(const std::wstring& directory) {
  std::size_t root = rootLength(directory);
  std::size_t cut = directory.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut < root) return directory.substr(0, root);
  return directory.substr(0, cut);
}

}  // namespace

std::size_t rootLength(const std::wstring& path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && isSeparator(path[2]))
    return 3;
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1])) return 0;
  bool prefixed = path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3]);
  if (!prefixed) return afterSegments(path, 2, 2);  // \\server\share\ .
  bool unc =
      path.size() >= 8 && _wcsnicmp(path.c_str() + 4, L"UNC", 3) == 0 && isSeparator(path[7]);
  return unc ? afterSegments(path, 8, 2) : afterSegments(path, 4, 1);
}

bool reparseTargetOf(const std::uint8_t* data, std::size_t size, std::wstring& target) {
  auto word = [&](std::size_t at) {
    return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8;
  };
  if (size < 8) return false;
  std::uint32_t tag = word(0) | word(2) << 16;
  std::size_t end = 8 + word(4);  // the header, then the tag's own data
  std::size_t names = 0;          // where the names' buffer starts
  bool relative = false;
  if (tag == IO_REPARSE_TAG_SYMLINK && end >= 20 && end <= size) {
    names = 20;
    relative = ((word(16) | word(18) << 16) & kSymlinkRelative) != 0;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT && end >= 16 && end <= size) {
    names = 16;
  } else {
    return false;
  }
  std::size_t offset = word(8), length = word(10);  // the substitute name's
  if (length % 2 != 0 || names + offset + length > end) return false;
  target.assign(length / 2, L'\0');
  std::copy_n(data + names + offset, length, reinterpret_cast<std::uint8_t*>(target.data()));
  if (relative) return !target.empty();
  // A whole path of the system's own namespace: "\??\" is "\\?\" here.
  if (!target.starts_with(L"\\??\\")) return false;
  target[1] = L'\\';
  return true;
}

bool standsForAdministrator(const SidBytes& owner) {
  static const std::array<SidBytes, 3> administrators = {
      sidFromText(L"S-1-5-32-544"),  // the Administrators group
      sidFromText(L"S-1-5-18"),      // SYSTEM
      sidFromText(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"),
  };
  return !owner.empty() &&
         std::find(administrators.begin(), administrators.end(), owner) != administrators.end();
}

bool mayFollowLink(const SidBytes& link, const SidBytes& holder, const SidBytes& self,
                   std::optional<SidBytes>& fileOwner) {
  if (link.empty()) return false;
  if (standsForAdministrator(link) || link == self) return true;
  // The directory's owner may link the host's files; into files of its own
  // only, or it could turn an administrator's run against any file.
  if (link != holder || (fileOwner && *fileOwner != link)) return false;
  fileOwner = link;
  return true;
}

std::uint16_t walkForWriting(NameLookup& lookup, const std::wstring& path, const SidBytes& self,
                             WalkedPath& walked) {
  std::size_t root = rootLength(path);
  if (root == 0) return kPathNotFound;
  std::wstring at = path.substr(0, root);  // the directory reached, links taken out
  std::vector<std::wstring> names = namesOf(std::wstring_view(path).substr(root));
  std::reverse(names.begin(), names.end());  // the next one last
  bool spelledBySystem = false;
  std::optional<SidBytes> fileOwner;
  for (int links = 0; !names.empty();) {
    std::wstring name = std::move(names.back());
    names.pop_back();
    if (name == L".") continue;
    if (name == L"..") {  // in a link's target: from where the link is
      at = parentOf(at);
      continue;
    }
    bool last = names.empty();
    std::wstring here = joined(at, name);
    NameSeen seen;
    std::uint16_t error = lookup.look(here, seen);
    if (error == kFileNotFound && !last) error = kPathNotFound;
    if (error != kNoError) return error;
    if (!seen.leadsElsewhere) {
      if (!last && !seen.directory) return kPathNotFound;
      spelledBySystem = !seen.finalPath.empty();
      at = spelledBySystem ? seen.finalPath : here;
      continue;
    }
    if (++links > kMaxLinks) return dosErrorFromSystem(ERROR_CANT_RESOLVE_FILENAME);
    SidBytes holder;
    if (!standsForAdministrator(seen.owner) && seen.owner != self && !seen.owner.empty())
      if ((error = lookup.ownerOf(at, holder)) != kNoError) return error;
    if (!mayFollowLink(seen.owner, holder, self, fileOwner)) return kLinkNotFollowed;
    // The names the link leads to come before the rest: from a root of its
    // own, from the root of its volume, or from the directory it is in.
    const std::wstring& target = seen.target;
    std::size_t targetRoot = rootLength(target);
    if (targetRoot > 0) {
      at = target.substr(0, targetRoot);
    } else if (!target.empty() && isSeparator(target[0])) {
      at = at.substr(0, rootLength(at));
    }
    std::vector<std::wstring> more = namesOf(std::wstring_view(target).substr(targetRoot));
    names.insert(names.end(), more.rbegin(), more.rend());
    spelledBySystem = false;
  }
  walked.path = at;
  walked.fileOwner = fileOwner;
  walked.spelledBySystem = spelledBySystem;
  return kNoError;
}

}  // namespace support
