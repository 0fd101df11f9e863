// A FileSystem whose every call fails, for the fuzzers' in-memory file
// systems to override only the calls the code under test makes.
#pragma once

#include "system/dos_errors.h"
#include "files/file_system.h"

namespace fuzz {

// The overrides return kNo and, apart from the flag of renameFile, leave their output arguments as
// the caller had them, so a call that a fuzzer did not foresee yields an error instead of made-up
// data. Only hostNameOf succeeds, handing the stored name back unchanged. TreeFileSystem builds on
// this by replacing infoAt, openDirectory, listDirectory and closeFile.
class UnsupportedFileSystem : public support::FileSystem {
 public:
  // Names are bytes, as on POSIX.
  std::string hostNameOf(std::string_view stored) const override { return std::string(stored); }
  std::uint16_t openFile(const std::string&, support::OpenMode, Handle&) override { return kNo; }
  std::uint16_t readAt(Handle, void*, std::size_t, std::int64_t, std::size_t&) override {
    return kNo;
  }
  std::uint16_t writeAt(Handle, const void*, std::size_t, std::int64_t, std::size_t&) override {
    return kNo;
  }
  std::uint16_t infoOf(Handle, support::FileInfo&) override { return kNo; }
  std::uint16_t copyMetadata(Handle, Handle) override { return kNo; }
  std::uint16_t syncFile(Handle) override { return kNo; }
  std::uint16_t closeFile(Handle) override { return kNo; }
  std::uint16_t renameFile(const std::string&, const std::string&, const std::string&,
                           bool& stranded) override {
    // Set although the call fails, so a caller that reads the flag after the error finds a defined
    // value.
    stranded = false;
    return kNo;
  }
  std::uint16_t removeFile(const std::string&) override { return kNo; }
  std::uint16_t canonicalPath(const std::string&, std::string&) override { return kNo; }
  std::uint16_t openDirectory(const std::string&, Handle&) override { return kNo; }
  std::uint16_t infoAt(Handle, const char*, support::FileInfo&) override { return kNo; }
  std::uint16_t listDirectory(Handle, std::vector<std::string>&) override { return kNo; }
  std::uint16_t syncDirectory(const std::string&) override { return kNo; }

 protected:
  // Protected so that derived classes can refuse with it too, as TreeFileSystem::infoAt does.
  static constexpr std::uint16_t kNo = support::kGeneralFailure;
};

}  // namespace fuzz
