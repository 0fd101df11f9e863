// redrivo driven through a real pseudo-terminal: keys typed, screen read,
// files compared byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include <csignal>
#include <filesystem>

#include "file_access.h"
#include "pty_session.h"
#include "redrivo_fixture.h"

namespace testing_support {
namespace {

std::string withDrive(std::string path, char drive) {
  path[0] = drive;
  return path;
}

TEST(RedrivoRun, WholeRunChangesOnlyTheDriveLetters) {
  RedrivoHost host;
  host.write(3);
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  // Nine configuration keys (dataPath gets D, so LANGUAGE.DAT is found on D:),
  // then two per language record.
  run.type("DEDFGHIJK");
  run.type("LMNOPQ");
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());

  const std::string configKeys = "DEDFGHIJK";
  Bytes expectedConfig = host.config;
  for (std::size_t i = 0; i < 9; ++i)
    expectedConfig[configDriveOffset(i)] = static_cast<std::uint8_t>(configKeys[i]);
  EXPECT_EQ(readFile(host.mysticPath()), expectedConfig);

  const std::string languageKeys = "LMNOPQ";
  Bytes expectedLanguage = host.language;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t p = 0; p < 2; ++p)
      expectedLanguage[r * kLanguageSize + languageDriveOffset(p)] =
          static_cast<std::uint8_t>(languageKeys[r * 2 + p]);
  EXPECT_EQ(readFile(host.languagePath()), expectedLanguage);

  ConfigPaths before = standardConfigPaths();
  ConfigPaths after;
  for (std::size_t i = 0; i < 9; ++i) after[i] = withDrive(before[i], configKeys[i]);
  std::vector<std::string> expected = expectedScreenThroughConfig(before, after);
  auto languagePaths = standardLanguagePaths(3);
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t p = 0; p < 2; ++p) {
      expected.push_back(languagePaths[r][p]);
      expected.push_back(withDrive(languagePaths[r][p], languageKeys[r * 2 + p]));
    }
  EXPECT_EQ(screenLines(run.screen()), expected);
}

// Enter at every path keeps every letter: no byte changes, and neither
// file is written.
TEST(RedrivoRun, EveryPathKeptTouchesNoFile) {
  RedrivoHost host;
  host.write(2);
  FileSnapshot mystic(host.mysticPath()), language(host.languagePath());
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(std::string(13, '\r'));
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(mystic.untouched());
  EXPECT_TRUE(language.untouched());
  EXPECT_EQ(readFile(host.mysticPath()), host.config);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> presses;  // key presses at the first path; all but the last refused
  char storedDrive;                  // character position 1 afterwards
  std::string secondLine;            // what the prompt shows after the key (bells first)
};
std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }

class RedrivoKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(RedrivoKeys, FirstPathTakesOnlyADriveLetterOrEnter) {
  const KeyCase& c = GetParam();
  RedrivoHost host;
  host.write(1);
  EnvList env = host.env();
  env.emplace_back("LC_ALL", "C.UTF-8");  // a letter beyond ASCII comes as several bytes
  PtySession run({redrivoPath()}, host.dir.path(), env);
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  ASSERT_TRUE(run.waitFor("C:\\HOST\\\r\n"));
  for (std::size_t i = 0; i < c.presses.size(); ++i) {
    run.type(c.presses[i]);  // a cursor key's sequence arrives as one write
    // A console takes each key record on its own; a terminal's bytes need the
    // bell to tell where one key ended.
    if (i + 1 < c.presses.size() && screenShowsBells()) {
      ASSERT_TRUE(run.waitFor("\a"));
    }
  }
  // Enter for every other path: they must stay as they are.
  run.type(std::string(8 + 2, '\r'));
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());

  Bytes expected = host.config;
  expected[configDriveOffset(0)] = static_cast<std::uint8_t>(c.storedDrive);
  EXPECT_EQ(readFile(host.mysticPath()), expected);
  EXPECT_EQ(readFile(host.languagePath()), host.language);
  auto lines = screenLines(run.screen());
  ASSERT_GT(lines.size(), 7u);
  EXPECT_EQ(lines[5], "C:\\HOST\\");
  std::string secondLine = c.secondLine;
  if (!screenShowsBells()) std::erase(secondLine, '\a');
  EXPECT_EQ(lines[6], secondLine);
  EXPECT_EQ(lines[7], "C:\\HOST\\MSGS\\");  // the next path shows as stored
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RedrivoKeys,
    testing::Values(KeyCase{"UpperCaseLetter", {"D"}, 'D', "D:\\HOST\\"},
                    KeyCase{"LowerCaseLetterIsNotFolded", {"d"}, 'd', "d:\\HOST\\"},
                    KeyCase{"EnterKeepsThePath", {"\r"}, 'C', "C:\\HOST\\"},
                    KeyCase{"CursorKeyAndDigitRefusedThenLetter", {"\x1b[A", "5", "E"}, 'E',
                            "\a\aE:\\HOST\\"},
                    KeyCase{"EscAndFunctionKeyRefused", {"\x1b", "\x1b[1;5P", "\x1bOS", "F"}, 'F',
                            "\a\a\aF:\\HOST\\"},
                    // Alt+cursor as terminals send it, or Esc then a cursor key
                    // within the wait: one refused key; no 'A' or 'D' is left
                    // over for this prompt or the next.
                    KeyCase{"AltLetterRefusedWhole", {"\x1b" "d", "G"}, 'G', "\aG:\\HOST\\"},
                    KeyCase{"AltUpRefusedWhole", {"\x1b\x1b[A", "\x1b\x1bOD", "G"}, 'G',
                            "\a\aG:\\HOST\\"},
                    // é and € in UTF-8: one refused key each, one bell each.
                    KeyCase{"Utf8LettersRefusedWhole", {"\xc3\xa9", "\xe2\x82\xac", "D"}, 'D',
                            "\a\aD:\\HOST\\"},
                    KeyCase{"AltFunctionKeyRefusedWhole", {"\x1b\x1b[1;3H", "\x1b\x1bOP", "\x1b\x1b", "H"},
                            'H', "\a\a\aH:\\HOST\\"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Ctrl-Z, then fg, twice: the path asked about is drawn again below whatever
// the shell wrote, at each suspend. (Under the test's own terminal the run is
// not stopped: its process group has no shell to bring it back, so the system
// lets the stop pass; the run goes through the same resume all the same.)
TEST(RedrivoSuspend, ThePathAskedAboutIsDrawnAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "a console has no suspend";
#else
  RedrivoHost host;
  host.write(1);
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  ASSERT_TRUE(run.waitFor("C:\\HOST\\\r\n"));
  run.type("D");
  ASSERT_TRUE(run.waitFor("D:\\HOST\\\r\nC:\\HOST\\MSGS\\\r\n"));
  for (int suspend = 0; suspend < 2; ++suspend) {
    run.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(run.waitFor("C:\\HOST\\MSGS\\\r\n")) << run.screen();
  }
  run.type("E" + std::string(7 + 2, '\r'));
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  Bytes expected = host.config;
  expected[configDriveOffset(0)] = 'D';
  expected[configDriveOffset(1)] = 'E';
  EXPECT_EQ(readFile(host.mysticPath()), expected);
  auto lines = screenLines(run.screen());
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 11),
            (std::vector<std::string>{"C:\\HOST\\MSGS\\", "C:\\HOST\\MSGS\\", "C:\\HOST\\MSGS\\",
                                      "E:\\HOST\\MSGS\\"}));
#endif
}

// A break at one prompt: "^C", status 255, the terminal given back, and the
// records before that prompt's record written, the rest as they were.
struct BreakCase {
  const char* name;
  std::size_t languageRecords;
  std::string keys;            // typed before the break
  std::string waitedFor;       // the screen's end when the break comes
  bool asSignal;               // SIGINT sent while it waits (POSIX; CTRL_C_EVENT on Windows)
  std::size_t recordsWritten;  // language records with the keys' E; MYSTIC.DAT never here
};
std::ostream& operator<<(std::ostream& os, const BreakCase& c) { return os << c.name; }

class RedrivoBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(RedrivoBreak, EndsAtThePromptWithTheRecordsBeforeItWritten) {
  const BreakCase& c = GetParam();
  RedrivoHost host;
  host.write(c.languageRecords);
  PtySession run({redrivoPath()}, host.dir.path(), host.env());
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type(c.keys);
  ASSERT_TRUE(run.waitFor(c.waitedFor)) << run.screen();
  if (c.asSignal)
    run.sendSignal(SIGINT);
  else
    run.type("\x03");
  EXPECT_EQ(run.finish(), 255) << run.screen();
  EXPECT_TRUE(run.terminalRestored());
  EXPECT_EQ(screenLines(run.screen()).back(), "^C");
  EXPECT_EQ(run.screen().find("^C^C"), std::string::npos);  // the terminal does not echo it too
  Bytes expectedConfig = host.config;
  if (c.keys.size() > 9)
    for (std::size_t i = 0; i < 9; ++i) expectedConfig[configDriveOffset(i)] = 'D';
  EXPECT_EQ(readFile(host.mysticPath()), expectedConfig);
  Bytes expected = host.language;
  for (std::size_t r = 0; r < c.recordsWritten; ++r)
    for (std::size_t p = 0; p < 2; ++p) expected[r * kLanguageSize + languageDriveOffset(p)] = 'E';
  EXPECT_EQ(readFile(host.languagePath()), expected);
}

// The break as the system sends it while redrivo waits for a key: SIGINT on
// POSIX, the console's CTRL_C_EVENT on Windows (Wine cannot make a
// CTRL_BREAK_EVENT). Either wakes the blocked read at once.
INSTANTIATE_TEST_SUITE_P(
    Prompts, RedrivoBreak,
    testing::Values(BreakCase{"CtrlCDuringConfigurationLeavesMysticDatAsItWas", 1, "DD",
                              "D:\\HOST\\MSGS\\\r\nC:\\HOST\\DATA\\\r\n", false, 0},
                    BreakCase{"BreakEventWhileWaitingForAKeyEndsTheRun", 1, "D",
                              "D:\\HOST\\\r\nC:\\HOST\\MSGS\\\r\n", true, 0},
                    // Records 1 and 2, and the first path of record 3.
                    BreakCase{"CtrlCAtSecondPathOfThirdRecordKeepsTheFirstTwoRecordsWritten", 4,
                              "DDDDDDDDDEEEEE",
                              "E:\\HOST\\LANG3\\TEXT\\\r\nC:\\HOST\\LANG3\\MENU\\\r\n", false, 2}),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST(RedrivoResolution, FindsFilesAndDirectoriesStoredInAnotherCase) {
  // On disk: mystic.dat in lower case, Host/Data/Language.Dat in mixed case;
  // stored: C:\HOST\DATA\ and the literal "language.dat". The drive pressed
  // for dataPath is x, found through DOS_DRIVE_X.
  TempDir root;
  TempDir drive;
  ConfigPaths paths = standardConfigPaths();
  Bytes config = makeConfig(paths);
  Bytes language = makeLanguageRecord({"C:\\A\\", "C:\\B\\"}, 7);
  writeFile(root / "mystic.dat", config);
  std::filesystem::create_directories(drive.path() / "Host" / "Data");
  writeFile(drive.path() / "Host" / "Data" / "Language.Dat", language);

  PtySession run({redrivoPath()}, root.path(), {{"DOS_DRIVE_X", drive.path().string()}});
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type("\r\rx\r\r\r\r\r\r");
  run.type("YZ");
  ASSERT_EQ(run.finish(), 0) << run.screen();
  EXPECT_TRUE(run.terminalRestored());

  config[configDriveOffset(2)] = 'x';
  EXPECT_EQ(readFile(root / "mystic.dat"), config);
  language[languageDriveOffset(0)] = 'Y';
  language[languageDriveOffset(1)] = 'Z';
  EXPECT_EQ(readFile(drive.path() / "Host" / "Data" / "Language.Dat"), language);
  // Rewritten where it was found: no second file beside either.
  EXPECT_EQ(namesIn(root.path()).size(), 1u);
  EXPECT_EQ(namesIn(drive.path() / "Host" / "Data").size(), 1u);
}

TEST(RedrivoResolution, FindsLanguageDatThroughADataPathWithNationalLetters) {
  // Stored in code page 437: C:\H\x93TE\DONN\x90ES\ (HÔTE\DONNÉES); on disk
  // Hôte/Données/language.dat in UTF-8.
  TempDir root;
  TempDir drive;
  ConfigPaths paths = standardConfigPaths();
  paths[2] = "C:\\H\x93TE\\DONN\x90" "ES\\";
  Bytes config = makeConfig(paths);
  Bytes language = makeLanguageRecord({"C:\\A\\", "C:\\B\\"}, 7);
  writeFile(root / "MYSTIC.DAT", config);
  std::filesystem::path data = drive.path() / utf8Path("H\u00f4te/Donn\u00e9es");
  std::filesystem::create_directories(data);
  writeFile(data / "language.dat", language);

  PtySession run({redrivoPath()}, root.path(), {{"DOS_DRIVE_X", drive.path().string()}});
  ASSERT_TRUE(run.waitFor("Modifying MYSTIC.DAT paths"));
  run.type("\r\rx\r\r\r\r\r\r");
  run.type("YZ");
  ASSERT_EQ(run.finish(), 0) << run.screen();

  config[configDriveOffset(2)] = 'x';
  EXPECT_EQ(readFile(root / "MYSTIC.DAT"), config);
  language[languageDriveOffset(0)] = 'Y';
  language[languageDriveOffset(1)] = 'Z';
  EXPECT_EQ(readFile(data / "language.dat"), language);
}

}  // namespace
}  // namespace testing_support
