/*
 * Turns a failed file operation into one line that gives the stored DOS name, the host path it led
 * to and the reason. fileFailureLine builds that line; reportFileFailure prints it at once, while
 * failOnFile hands it to runErrorNamed. The path shown is normally the resolved one made whole,
 * but for kPathNotFound wherePathLeads walks the stored name again to show where it would have
 * led.
 */
#include "files/file_failure.h"

#include "text/display.h"
#include "system/dos_errors.h"
#include "files/dos_path.h"
#include "system/process.h"
#include "run/run.h"

namespace support {

std::string shownOnStandardError(std::string_view text) {
  std::string shown;
  appendForDisplay(shown, text, localeIsUtf8(), false);
  return shown;
}

namespace {

// '/' as this system shows it; on Windows no name holds one.
std::string withShownSeparators(std::string_view path) {
  std::string shown(path);
  if (char separator = shownHostSeparator(); separator != '/')
    for (char& c : shown)
      if (c == '/') c = separator;
  return shown;
}

}  // namespace

std::string shownHostPath(std::string_view path, bool utf8) {
  std::string shown;
  appendHostPathForDisplay(shown, withShownSeparators(path), utf8);
  return shown;
}

std::string hostPathOnStandardError(std::string_view path) {
  return shownHostPath(path, localeIsUtf8());
}

std::string wholeHostPath(FileSystem& fs, const std::string& hostPath) {
  if (isWholeHostPath(hostPath)) return hostPath;
  std::string current;
  // Without a current directory the relative path is still worth showing, so this failure is not
  // passed on.
  if (fs.canonicalPath(".", current) != 0) return hostPath;
  return hostPath.empty() ? current : joinHostPath(current, hostPath);
}

PathLead wherePathLeads(FileSystem& fs, std::string_view dosPath) {
  std::string found;
  std::string_view missing;
  // The error number is dropped: found and missing already tell how far the walk got, whatever
  // stopped it.
  resolveDosDirectoryPart(fs, dosPath, found, missing);
  PathLead lead{wholeHostPath(fs, found), {}};
  // back() below needs a character, and wholeHostPath can return an empty path when canonicalPath
  // fails.
  if (lead.found.empty()) lead.found.push_back('/');
  if (!missing.empty() && lead.found.back() != '/' && lead.found.back() != '\\')
    lead.missing += '/';
  // With only /DATA there, "C:\DATA\NEW\\A.TXT" leaves "NEW\\A.TXT" missing, which becomes
  // "/NEW/A.TXT": a run of separators shrinks to one, counting the one added above.
  for (char c : missing) {
    char put = isDosSeparator(c) ? '/' : c;
    if (put == '/' && !lead.missing.empty() && lead.missing.back() == '/') continue;
    lead.missing += put;
  }
  return lead;
}

std::string shownPathLead(const PathLead& lead, bool utf8) {
  std::string shown;
  appendHostPathForDisplay(shown, withShownSeparators(lead.found), utf8);
  appendForDisplay(shown, withShownSeparators(lead.missing), utf8, false);
  return shown;
}

std::string fileFailureLine(FileSystem& fs, std::string_view doing, std::string_view dosName,
                            const std::string& hostPath, std::uint16_t number) {
  // With a directory on the way missing, the resolved part stops short of
  // the file: where the whole path would lead says more.
  std::string where = number == kPathNotFound
                          ? shownPathLead(wherePathLeads(fs, dosName), localeIsUtf8())
                          : hostPathOnStandardError(wholeHostPath(fs, hostPath));
  return "cannot " + std::string(doing) + " " + shownOnStandardError(dosName) + " (" + where +
         "): " + describeErrorNumber(number);
}

void reportFileFailure(FileSystem& fs, std::string_view doing, std::string_view dosName,
                       const std::string& hostPath, std::uint16_t number) {
  reportProblem(fileFailureLine(fs, doing, dosName, hostPath, number));
}

void failOnFile(const RecordFile& file, std::string_view doing, const std::source_location& where) {
  // Read once, so the message and the run's report carry the same number.
  std::uint16_t number = ioResult();
  runErrorNamed(
      number, fileFailureLine(file.fileSystem(), doing, file.shownName(), file.hostPath(), number),
      where);
}

}  // namespace support
