// redrivo without a dialogue: --show, --map and --dry-run, and one run at a
// time on a host.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>

#include "emulator.h"
#include "file_access.h"
#include "files/host_lock.h"
#include "pty_session.h"
#include "redrivo_fixture.h"
#include "run_command.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Runs redrivo as a separate process on a host directory filled for each test, and checks its exit
// status, both output streams and the bytes of MYSTIC.DAT and LANGUAGE.DAT. A host object writes
// the two files and keeps the bytes it wrote in `config` and `language`, so a test can compare the
// files after the run with what went in. The expected lines and bytes are built here from the same
// path lists the files were made from. Two tests also start redrivo on a terminal: one to compare
// typed keys with --map, the other to hold the host while further runs are refused.
std::string stampwelPathForLockTest() { return STAMPWEL_PATH; }

std::vector<std::string> lineList(const std::string& text) { return screenLines(text); }

#ifdef _WIN32
constexpr char kShownSeparator = '\\';
#else
constexpr char kShownSeparator = '/';
#endif

// Every name under the directory but the host's lock file.
std::set<fs::path> namesUnder(const fs::path& dir) {
  std::set<fs::path> names;
  // The walk takes in subdirectories and keeps full paths, so two calls on one host compare equal
  // only if nothing was added or removed at any depth. The lock file is left out because it stays
  // after a run.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename() != support::kHostLockName) names.insert(entry.path());
  return names;
}

TEST(RedrivoShow, ListsEveryPathWhereItLeadsAndWhetherItIsThere) {
  RedrivoHost host;
  host.write(2);
  // With the DATA directory that holds LANGUAGE.DAT, these make configuration paths 1 to 3 and
  // path 2 of language record 2 exist; the other paths must be shown as not there.
  fs::create_directories(host.dir / "HOST" / "MSGS");
  fs::create_directories(host.dir / "HOST" / "LANG2" / "MENU");
  CommandResult result = runCommand({redrivoPath(), "--show"}, host.dir.path(), host.env());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");

  std::vector<std::string> expected;  // label, stored path, directory, there
  std::vector<std::pair<std::string, fs::path>> where;
  // Works out the host directory of a stored path by dropping the drive and root ("C:\") and
  // adding one component per backslash: "HOST\MSGS\" gives HOST, then MSGS, and stops when no
  // backslash is left. A last name without a closing backslash would be lost, and a path under
  // three characters would make substr throw, so only full standard paths may be passed.
  auto add = [&](const std::string& label, const std::string& stored, bool there) {
    expected.push_back(label + stored + " = ");
    fs::path dir = host.dir.path();
    std::string rest = stored.substr(3);
    for (std::size_t at = 0, end; (end = rest.find('\\', at)) != std::string::npos; at = end + 1)
      dir /= rest.substr(at, end - at);
    where.emplace_back(there ? "" : " (not there)", dir / "");
  };
  ConfigPaths config = standardConfigPaths();
  for (std::size_t i = 0; i < 9; ++i)
    add("MYSTIC.DAT path " + std::to_string(i + 1) + ": ", config[i], i < 3);
  auto language = standardLanguagePaths(2);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t p = 0; p < 2; ++p)
      add("LANGUAGE.DAT record " + std::to_string(r + 1) + " path " + std::to_string(p + 1) + ": ",
          language[r][p], r == 1 && p == 1);

  std::vector<std::string> lines = lineList(result.out);
  // The lists are walked by one index below, so a different number of lines has to end the test
  // here.
  ASSERT_EQ(lines.size(), expected.size()) << result.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Both ends are asserted, not merely expected, because the next lines cut exactly these
    // lengths off; on a line without them the subtraction could wrap round.
    ASSERT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
    ASSERT_TRUE(lines[i].ends_with(where[i].first)) << lines[i];
    std::string shown = lines[i].substr(expected[i].size());
    // Takes the ending off again: 12 characters for " (not there)", none for a directory that
    // exists. What remains is the directory alone.
    shown.resize(shown.size() - where[i].first.size());
    EXPECT_TRUE(sameHostPath(shown, where[i].second));
  }
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
  EXPECT_EQ(readFile(host.languagePath()), host.language);
}

// Where a path leads is spelt as the disk spells what is found on the way,
// and only the missing rest as stored.
TEST(RedrivoShow, SpellsWhatIsFoundAsOnDiskAndOnlyTheRestAsStored) {
  RedrivoHost host;
  ConfigPaths paths = standardConfigPaths();
  paths[0] = "C:\\host\\scripts\\";  // HOST is there, scripts is not
  // The literal is split after \x90 because a hex escape takes every hex digit that follows, and
  // the E of "ES" is one.
  paths[1] = "C:\\DONN\x90" "ES\\NEU\\";  // DONNÉES is there in UTF-8, NEU is not
#ifndef _WIN32
  paths[3] = "C:\\BAD\xff\\";  // a name that is no UTF-8
  paths[4] = "C:\\TAB\x01\\";  // a control character in a UTF-8 name
#endif
  host.config = makeConfig(paths);
  host.language = makeLanguageRecord(standardLanguagePaths(1)[0], 100);
  fs::create_directories(host.languagePath().parent_path());
  fs::create_directories(host.dir.path() / utf8Path("DONNÉES"));
#ifndef _WIN32
  fs::create_directories(host.dir / "BAD\xff");
  fs::create_directories(host.dir / "TAB\x01");
#endif
  writeFile(host.mysticPath(), host.config);
  writeFile(host.languagePath(), host.language);
  EnvList env = host.env();
  // The lines expected below hold É and ☺ in UTF-8, so the run gets a UTF-8 locale whatever the
  // tester's own is.
  env.emplace_back("LC_ALL", "C.UTF-8");
  CommandResult result = runCommand({redrivoPath(), "--show"}, host.dir.path(), env);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::vector<std::string> lines = lineList(result.out);
  ASSERT_GE(lines.size(), 5u) << result.out;

  std::string label = "MYSTIC.DAT path 1: C:\\host\\scripts\\ = ";
  // This system's separator: '\\' on Windows.
  const std::string scripts = kShownSeparator + std::string("scripts") + kShownSeparator + " (not there)";
  ASSERT_TRUE(lines[0].starts_with(label) && lines[0].ends_with(scripts)) << lines[0];
  // 21 is the length of `scripts`: 9 for the separators and the name, 12 for " (not there)". What
  // is left between it and the label is the part found on disk.
  std::string found = lines[0].substr(label.size(), lines[0].size() - label.size() - 21);
  EXPECT_TRUE(sameHostPath(found, host.dir / "HOST")) << lines[0];
#ifndef _WIN32
  std::string dir = host.dir.path().string();
  // HOST comes out in the disk's capitals although "host" is stored, while the missing "scripts"
  // keeps its stored spelling.
  EXPECT_EQ(lines[0], label + dir + "/HOST/scripts/ (not there)");
  EXPECT_EQ(lines[1], "MYSTIC.DAT path 2: C:\\DONNÉES\\NEU\\ = " + dir + "/DONNÉES/NEU/ (not there)");
  // The directory's name holds the raw byte 0xFF, which is not valid UTF-8, so the line must show
  // that byte as its code page 437 character, a no-break space. Byte 0x01 on the next path
  // likewise shows as ☺.
  EXPECT_EQ(lines[3], "MYSTIC.DAT path 4: C:\\BAD\u00a0\\ = " + dir + "/BAD\u00a0/");
  EXPECT_EQ(lines[4], "MYSTIC.DAT path 5: C:\\TAB☺\\ = " + dir + "/TAB☺/");
#endif
}

TEST(RedrivoShow, LanguageMissingEndsAsTheDialogueDoes) {
  RedrivoHost host;
  host.write(1);
  fs::remove(host.languagePath());
  CommandResult result = runCommand({redrivoPath(), "--show"}, host.dir.path(), host.env());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(lineList(result.out).back(), "C:\\HOST\\DATA\\LANGUAGE.DAT not found!");
  // Standard output has the dialogue's wording; standard error adds the host path that was tried,
  // in brackets, and the system's reason.
  EXPECT_TRUE(std::regex_search(
      result.err,
      std::regex(
          R"(cannot open C:\\HOST\\DATA\\LANGUAGE\.DAT \(.*language\.dat\): No such file or directory)")))
      << result.err;
}

// A host whose paths lie on several drives, and some on none.
ConfigPaths mixedPaths() {
  // Covers the forms a map must tell apart: upper and lower case drives, a bare "X:", a path with
  // no drive, an empty one, and "C" without its colon, which counts as no drive even for `*`.
  return {"C:\\HOST\\", "e:\\MSGS\\", "C:\\HOST\\DATA\\", "HOST\\LOGS\\", "",
          "c:\\TEXT\\", "X:",         "E:\\WORK\\",      "C"};
}

// writeMixed keeps what it writes in the inherited `config` and `language`, so these stay the
// bytes from before the run.
struct MapHost : RedrivoHost {
  void writeMixed() {
    config = makeConfig(mixedPaths());
    language = concat({makeLanguageRecord({"C:\\LANG\\", "E:\\LANG\\"}, 100),
                       makeLanguageRecord({"", "F:\\X\\"}, 101)});
    fs::create_directories(languagePath().parent_path());
    writeFile(mysticPath(), config);
    writeFile(languagePath(), language);
  }
};

// One row of the map test. The drive strings have one character per path, in the order the paths
// are printed; the language paths go record by record, so "DH.D" leaves only path 1 of record 2
// alone.
struct MapCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string configDrives;    // character position 1 of the nine paths after; '.' kept
  std::string languageDrives;  // of the four language paths
  int status;
};
// Lets a failure message show the row by its name.
std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << c.name; }

class RedrivoMap : public testing::TestWithParam<MapCase> {};

TEST_P(RedrivoMap, ChangesTheDrivesItIsGivenAndPrintsEachPath) {
  const MapCase& c = GetParam();
  MapHost host;
  host.writeMixed();
  std::vector<std::string> argv = {redrivoPath()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandResult result = runCommand(argv, host.dir.path(), host.env());
  ASSERT_EQ(result.status, c.status) << result.out << result.err;
  // Only the first argument is looked at, so a dry-run row has to put "-n" in front.
  bool dryRun = c.arguments.front() == "-n";

  Bytes config = host.config;
  Bytes language = host.language;
  std::vector<std::string> expected;
  ConfigPaths paths = mixedPaths();
  for (std::size_t i = 0; i < 9; ++i) {
    std::string after = paths[i];
    // A map may change just the drive byte in the file. Paths marked '.' are still expected in the
    // output, with the same text on both sides of the arrow.
    if (c.configDrives[i] != '.') {
      config[configDriveOffset(i)] = static_cast<std::uint8_t>(c.configDrives[i]);
      after[0] = c.configDrives[i];
    }
    expected.push_back("MYSTIC.DAT path " + std::to_string(i + 1) + ": " + paths[i] + " -> " + after);
  }
  const std::string languagePaths[] = {"C:\\LANG\\", "E:\\LANG\\", "", "F:\\X\\"};
  for (std::size_t k = 0; k < 4; ++k) {
    std::string after = languagePaths[k];
    if (c.languageDrives[k] != '.') {
      // k counts through both records: k = 3 is the second record (3 / 2 = 1) and its second path
      // (3 % 2 = 1).
      language[(k / 2) * kLanguageSize + languageDriveOffset(k % 2)] =
          static_cast<std::uint8_t>(c.languageDrives[k]);
      after[0] = c.languageDrives[k];
    }
    expected.push_back("LANGUAGE.DAT record " + std::to_string(k / 2 + 1) + " path " +
                       std::to_string(k % 2 + 1) + ": " + languagePaths[k] + " -> " + after);
  }
  EXPECT_EQ(lineList(result.out), expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(host.mysticPath()), dryRun ? host.config : config);
  EXPECT_EQ(readFile(host.languagePath()), dryRun ? host.language : language);
}

// The letter to find matches in either case, while the new letter is written as given: c=d turns
// both "C:" and "c:" into "d:". Maps are tried in order, so with e=H before *=D the path
// "e:\MSGS\" gets H, though `*` would fit it too.
INSTANTIATE_TEST_SUITE_P(
    Rows, RedrivoMap,
    testing::Values(MapCase{"OneMap", {"--map", "C=D"}, "D.D..D...", "D...", 0},
                    MapCase{"LowerCaseToGivenAsIs", {"--map=c=d"}, "d.d..d...", "d...", 0},
                    MapCase{"AnyDrive", {"--map", "*=D"}, "DDD..DDD.", "DD.D", 0},
                    MapCase{"TwoMaps", {"--map=C=D", "--map=E=G"}, "DGD..D.G.", "DG..", 0},
                    MapCase{"FirstThatFitsWins", {"--map", "e=H", "--map", "*=D"}, "DHD..DDH.",
                            "DH.D", 0},
                    MapCase{"DryRun", {"-n", "--map", "C=D"}, "D.D..D...", "D...", 0}),
    [](const testing::TestParamInfo<MapCase>& info) { return info.param.name; });

TEST(RedrivoMapRefused, LanguageMissingUnderTheNewDataPathWritesNothing) {
  RedrivoHost host;
  host.write(1);
  // Drive F: leads nowhere: LANGUAGE.DAT is not there under F:\HOST\DATA\.
  EnvList env = host.env();
  // Mapping C to F moves the data path as well, so redrivo looks for LANGUAGE.DAT on the new
  // drive, which this variable points at a directory that does not exist.
  env.emplace_back("DOS_DRIVE_F", (host.dir / "NOWHERE").string());
  CommandResult result = runCommand({redrivoPath(), "--map", "C=F"}, host.dir.path(), env);
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::regex_search(
      result.err,
      std::regex(R"(^redrivo: cannot open F:\\HOST\\DATA\\LANGUAGE\.DAT \(.*NOWHERE.*\): )")))
      << result.err;
  // MYSTIC.DAT comes first in the output, yet it must not be written until LANGUAGE.DAT has been
  // found; otherwise the host would be left half changed.
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
  EXPECT_EQ(readFile(host.languagePath()), host.language);
}

// A map of a letter no path is stored on changes no byte: the files are
// not touched, and the standard error says why nothing changed.
struct UnchangedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* err;
};
std::ostream& operator<<(std::ostream& os, const UnchangedCase& c) { return os << c.name; }

class RedrivoMapUnchanged : public testing::TestWithParam<UnchangedCase> {};

TEST_P(RedrivoMapUnchanged, TouchesNoFileAndSaysWhy) {
  const UnchangedCase& c = GetParam();
  RedrivoHost host;
  host.write(2);
  // The snapshots have to be taken after the host is written and before redrivo starts.
  FileSnapshot mystic(host.mysticPath()), language(host.languagePath());
  std::vector<std::string> argv = {redrivoPath()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  CommandResult result = runCommand(argv, host.dir.path(), host.env());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lineList(result.out).size(), 13u);  // every path, before and after
  EXPECT_EQ(result.err, c.err);
  EXPECT_TRUE(mystic.untouched());
  EXPECT_TRUE(language.untouched());
}

// Each map that fits nothing gets its own line, in the order given and with the letter in upper
// case (r=S is told as R:). C=C does fit paths, so it is not reported even though no byte changes.
INSTANTIATE_TEST_SUITE_P(
    Rows, RedrivoMapUnchanged,
    testing::Values(UnchangedCase{"NoPathOnTheLetter",
                                  {"--map", "Q=E"},
                                  "redrivo: no path is stored on Q:; nothing was changed\n"},
                    UnchangedCase{"NoPathOnEitherLetter",
                                  {"--map", "Q=E", "--map", "r=S"},
                                  "redrivo: no path is stored on Q:; nothing was changed\n"
                                  "redrivo: no path is stored on R:; nothing was changed\n"},
                    UnchangedCase{"DryRun",
                                  {"-n", "--map", "Q=E"},
                                  "redrivo: no path is stored on Q:; nothing would be changed\n"},
                    // Every path already on the drive it is given: fitted, nothing to write.
                    UnchangedCase{"EveryPathKeepsItsLetter", {"--map", "C=C"}, ""}),
    [](const testing::TestParamInfo<UnchangedCase>& info) { return std::string(info.param.name); });

// One map that fits and one that does not: the files change, and the one
// that fitted nothing is told.
TEST(RedrivoMapUnchanged, AMapThatFitsNothingBesideOneThatFitsIsTold) {
  RedrivoHost host;
  host.write(1);
  CommandResult result =
      runCommand({redrivoPath(), "--map", "C=D", "--map", "Q=E"}, host.dir.path(), host.env());
  EXPECT_EQ(result.status, 0) << result.err;
  // The words "nothing was changed" must be absent here, since C=D did change paths.
  EXPECT_EQ(result.err, "redrivo: no path is stored on Q:\n");
  EXPECT_NE(readFile(host.mysticPath()), host.config);
}

// A dry run shows its plan as far as a run would come: MYSTIC.DAT's paths,
// then the failure that would stop it.
TEST(RedrivoMapRefused, ADryRunShowsItsPlanUpToTheFailure) {
  RedrivoHost host;
  host.write(1);
  EnvList env = host.env();
  env.emplace_back("DOS_DRIVE_F", (host.dir / "NOWHERE").string());
  CommandResult result =
      runCommand({redrivoPath(), "--dry-run", "--map", "C=F"}, host.dir.path(), env);
  EXPECT_EQ(result.status, 3) << result.err;
  std::vector<std::string> lines = lineList(result.out);
  // Nine lines are the configuration paths alone: LANGUAGE.DAT cannot be opened, so none of its
  // paths can be listed. The status is 3, as in the real run.
  ASSERT_EQ(lines.size(), 9u) << result.out;
  EXPECT_EQ(lines[2], "MYSTIC.DAT path 3: C:\\HOST\\DATA\\ -> F:\\HOST\\DATA\\");
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(
          R"(redrivo: cannot open F:\\HOST\\DATA\\LANGUAGE\.DAT \(.*NOWHERE.*\): No such directory on the way\n)")))
      << result.err;
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
}

// The same keys through the dialogue and through --map write the same bytes.
TEST(RedrivoMapAgainstDialogue, SameKeysSameBytes) {
  MapHost typed;
  typed.writeMixed();
  MapHost mapped;
  mapped.writeMixed();
  // Equal bytes at the end prove something only if both hosts start out equal.
  ASSERT_EQ(typed.config, mapped.config);

  // --map C=D --map E=G: a letter where the drive is C or E, Enter elsewhere.
  PtySession run({redrivoPath()}, typed.dir.path(), typed.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  // A letter is taken at once, without Enter. Paths 1, 2, 3, 6 and 8 are on C or E and get D, G,
  // D, D, G; paths 4, 5, 7 and 9 get Enter and stay as they are.
  run.type("DGD\r\rD\rG\r");  // the nine configuration paths
  ASSERT_TRUE(run.waitFor("Modifying LANGUAGE.DAT"));
  run.type("DG\r\r");
  ASSERT_EQ(run.finish(), 0) << run.screen();

  // "e=G" is given in lower case and still has to reach "E:\WORK\" as well as "e:\MSGS\".
  CommandResult result = runCommand({redrivoPath(), "--map", "C=D", "--map", "e=G"},
                                    mapped.dir.path(), mapped.env());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(mapped.mysticPath()), readFile(typed.mysticPath()));
  EXPECT_EQ(readFile(mapped.languagePath()), readFile(typed.languagePath()));
  // Without this the test would also pass if neither run had changed anything.
  EXPECT_NE(readFile(mapped.mysticPath()), mapped.config);
}

TEST(HostLock, SecondRunRefusesWhileTheFirstWorksAndNotAfterItIsKilled) {
  RedrivoHost host;
  host.write(1);
  // Taken before the first run, so that whatever a killed run leaves behind shows up as a
  // difference.
  std::set<fs::path> names = namesUnder(host.dir.path());
  PtySession first({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(first.waitFor("C:\\HOST\\\r\n"));  // at the first prompt, the host held

#if defined(__linux__) || defined(_WIN32)
  const std::string process = R"( \(process [0-9]+\))";  // the system tells who holds it
#else
  // Elsewhere the process number may be missing from the message, so the pattern makes it
  // optional.
  const std::string process = R"(( \(process [0-9]+\))?)";
#endif
  // Under qemu-user the system names the emulator, not the program it runs.
  std::string holder = "another redrivo" + process + " is working on this host";
  if (underEmulator())
    holder = "the host's lock file .*/" + std::string(support::kHostLockName) +
             " is held by qemu-[a-z0-9]+" + process;
  const std::regex refused("^redrivo: " + holder + "; nothing was done\n$");
  // Even --show, which writes nothing, is refused with status 32 while another run holds the host.
  CommandResult show = runCommand({redrivoPath(), "--show"}, host.dir.path(), host.env());
  EXPECT_EQ(show.status, 32);
  EXPECT_EQ(show.out, "");
  EXPECT_TRUE(std::regex_match(show.err, refused)) << show.err;
  CommandResult map = runCommand({redrivoPath(), "--map", "C=D"}, host.dir.path(), host.env());
  EXPECT_EQ(map.status, 32);
  // stampwel respects the same lock: it names itself at the start of the message but reports
  // redrivo as the holder.
  CommandResult stamp = runCommand({stampwelPathForLockTest()}, host.dir.path(), host.env());
  EXPECT_EQ(stamp.status, 32);
  EXPECT_TRUE(std::regex_match(
      stamp.err, std::regex("^stampwel: " + holder + "; nothing was done\n$")))
      << stamp.err;
  EXPECT_EQ(stamp.out, "");
  EXPECT_EQ(readFile(host.mysticPath()), host.config);

#ifdef _WIN32
  first.sendSignal(SIGINT);  // the console's Ctrl-C: no harder end is at hand
  EXPECT_EQ(first.finish(), 255);
#else
  // SIGKILL cannot be caught, so the first run gets no chance to clean up or release anything
  // itself.
  first.sendSignal(SIGKILL);
  EXPECT_EQ(first.finish(), 128 + SIGKILL);
#endif
  EXPECT_EQ(namesUnder(host.dir.path()), names);  // nothing left behind but the lock file
  // The lock file is still there, and the next run must succeed all the same: the host counts as
  // held through a living process, not through the file's existence.
  EXPECT_TRUE(fs::is_regular_file(host.dir / support::kHostLockName));
  CommandResult after = runCommand({redrivoPath(), "--map", "C=D"}, host.dir.path(), host.env());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
}

}  // namespace
}  // namespace testing_support
