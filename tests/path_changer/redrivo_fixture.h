// A host directory for redrivo, built from the record layouts: MYSTIC.DAT in
// the top directory, LANGUAGE.DAT in HOST/DATA under it, every byte redrivo
// does not own filled with fixed random data.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "fixtures.h"
#include "pty_session.h"

namespace testing_support {

constexpr std::size_t kConfigSize = 1467;
constexpr std::size_t kLanguageSize = 341;

using ConfigPaths = std::array<std::string, 9>;
using LanguagePaths = std::array<std::string, 2>;

Bytes makeConfig(const ConfigPaths& paths, std::uint32_t seed = 1);
Bytes makeLanguageRecord(const LanguagePaths& paths, std::uint32_t seed);

// The configuration paths the tests use: dataPath (index 2) is C:\HOST\DATA\.
ConfigPaths standardConfigPaths();
std::vector<LanguagePaths> standardLanguagePaths(std::size_t records);

// Offsets of character position 1 of each path in the records.
constexpr std::size_t configDriveOffset(std::size_t path) { return path * 41 + 1; }
constexpr std::size_t languageDriveOffset(std::size_t path) { return 40 + path * 41 + 1; }

struct RedrivoHost {
  TempDir dir;
  Bytes config;
  Bytes language;

  std::filesystem::path mysticPath() const { return dir / "MYSTIC.DAT"; }
  std::filesystem::path languagePath() const { return dir.path() / "HOST" / "DATA" / "LANGUAGE.DAT"; }
  // Drives C: and D: both lead to the host directory.
  EnvList env() const;
  // Writes both files (LANGUAGE.DAT with `records` standard records).
  void write(std::size_t records);
};

std::string redrivoPath();
// redrivo with a chosen call of the file-system seam failing (redrivo_with_fault.cpp).
std::string redrivoWithFaultPath();

// In a child process: redrivo's main on a chosen file system, with `env`
// added (as the program would run, but with the seam in hand).
int runRedrivoMain(const EnvList& env, support::FileSystem& files);

// The screen of a normal run up to the first language path: banner, the
// configuration prompts (each path before and after its key) and headings.
std::vector<std::string> expectedScreenThroughConfig(const ConfigPaths& before,
                                                     const ConfigPaths& after);

}  // namespace testing_support
