/*
 * Builds the input files, environment and expected screen that the redrivo tests share.
 * RedrivoHost::write combines the standard paths with seeded filler, keeps the bytes in config and
 * language for later comparison, and puts the same bytes on disk. Call it before starting a run
 * with env(), whose variables lead to that directory.
 */
#include "redrivo_fixture.h"

#include <cstdlib>

#include "change_paths.h"
#include "environment.h"
#include "redrivo_main.h"

namespace testing_support {

Bytes makeConfig(const ConfigPaths& paths, std::uint32_t seed) {
  // The seed fixes the filler, so a changed byte outside the paths shows up in a comparison. Path
  // 2 starts at 2 * 41 = 82, its drive letter at 83, as configDriveOffset(2) gives.
  Bytes record = randomBytes(kConfigSize, seed);
  for (std::size_t i = 0; i < paths.size(); ++i) putShortString(record, i * 41, paths[i]);
  return record;
}

Bytes makeLanguageRecord(const LanguagePaths& paths, std::uint32_t seed) {
  Bytes record = randomBytes(kLanguageSize, seed);
  putShortString(record, 40, paths[0]);
  putShortString(record, 81, paths[1]);
  return record;
}

ConfigPaths standardConfigPaths() {
  return {"C:\\HOST\\",      "C:\\HOST\\MSGS\\", "C:\\HOST\\DATA\\",
          "C:\\HOST\\LOGS\\", "C:\\HOST\\MENU\\", "C:\\HOST\\TEXT\\",
          "C:\\HOST\\WORK\\", "C:\\HOST\\FILE\\", "C:\\HOST\\SCRIPT\\"};
}

std::vector<LanguagePaths> standardLanguagePaths(std::size_t records) {
  std::vector<LanguagePaths> all;
  for (std::size_t i = 0; i < records; ++i) {
    std::string n = std::to_string(i + 1);
    all.push_back({"C:\\HOST\\LANG" + n + "\\TEXT\\", "C:\\HOST\\LANG" + n + "\\MENU\\"});
  }
  return all;
}

EnvList RedrivoHost::env() const {
  // Changing C: to D: in the configuration still leads to the same LANGUAGE.DAT.
  return {{"DOS_DRIVE_C", dir.path().string()}, {"DOS_DRIVE_D", dir.path().string()}};
}

void RedrivoHost::write(std::size_t records) {
  config = makeConfig(standardConfigPaths());
  std::vector<Bytes> parts;
  auto paths = standardLanguagePaths(records);
  // Seeds 100, 101 and so on give each record its own filler.
  for (std::size_t i = 0; i < records; ++i)
    parts.push_back(makeLanguageRecord(paths[i], static_cast<std::uint32_t>(100 + i)));
  language = concat(parts);
  // HOST/DATA must exist before LANGUAGE.DAT can be written into it.
  std::filesystem::create_directories(languagePath().parent_path());
  writeFile(mysticPath(), config);
  writeFile(languagePath(), language);
}

std::string redrivoPath() { return REDRIVO_PATH; }
std::string redrivoWithFaultPath() { return REDRIVO_WITH_FAULT_PATH; }

int runRedrivoMain(const EnvList& env, support::FileSystem& files) {
  // These settings stay in the calling process, hence the child.
  for (const auto& [name, value] : env) setEnvironment(name, value);
  char name[] = "redrivo";
  char* argv[] = {name, nullptr};
  return redrivo::redrivoMain(1, argv, files);
}

std::vector<std::string> expectedScreenThroughConfig(const ConfigPaths& before,
                                                     const ConfigPaths& after) {
  std::vector<std::string> lines = {redrivo::kBanner, redrivo::kCopyright, "",
                                    "Modifying MYSTIC.DAT paths", ""};
  // Nine paths give 18 lines, old before new.
  for (std::size_t i = 0; i < before.size(); ++i) {
    lines.push_back(before[i]);
    lines.push_back(after[i]);
  }
  lines.insert(lines.end(), {"", "", "Modifying LANGUAGE.DAT", ""});
  return lines;
}

}  // namespace testing_support
