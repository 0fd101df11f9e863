/*
 * Turns an argument list, a folder and extra variables into one CreateProcessW call. startChild
 * builds the quoted command line and the merged environment block, copies the stream handles from
 * ChildStart into its STARTUPINFOW and returns the process and thread handles, which the caller
 * must close. inheritableFile opens files that can serve as those streams; their handles also stay
 * the caller's to close.
 */
#include "child_process.h"

#include <cwctype>
#include <map>
#include <stdexcept>

namespace testing_support {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quoted so that CommandLineToArgvW and the C runtime give the argument back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument has to be written as "" or it would vanish from the line and shift the ones
  // after it.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean: n of them before a
    // quote become 2n+1, before anything else they stay n. So a\"b is written as "a\\\"b".
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

// Environment names are matched without regard to case, as Windows does.
std::wstring environmentBlock(const EnvList& env) {
  std::map<std::wstring, std::wstring, NoCase> all;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    std::wstring_view text = entry;
    std::size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (equals == std::wstring_view::npos) continue;
    all[std::wstring(text.substr(0, equals))] = std::wstring(text.substr(equals + 1));
  }
  FreeEnvironmentStringsW(strings);
  // Applied after the inherited entries so that these win. A name that differs only in case
  // replaces the value but keeps the inherited spelling, and an empty value stays in the block as
  // "NAME=".
  for (const auto& [name, value] : env) all[widen(name)] = widen(value);
  std::wstring block;
  for (const auto& [name, value] : all) block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a standard stream's file");
  return handle;
}

PROCESS_INFORMATION startChild(const std::vector<std::string>& argv,
                               const std::filesystem::path& dir, const EnvList& env,
                               ChildStart& how) {
  std::wstring program = std::filesystem::absolute(std::filesystem::path(argv.at(0))).wstring();
  std::wstring line;
  appendQuoted(line, program);
  for (std::size_t i = 1; i < argv.size(); ++i) appendQuoted(line, widen(argv[i]));
  std::wstring block = environmentBlock(env);
  std::wstring directory = dir.wstring();

  how.startup.cb = sizeof how.startup;
  // One stream is enough to switch on STARTF_USESTDHANDLES for all three, so the others are then
  // passed as null. Handles are inherited only in this case.
  bool redirected = how.input != nullptr || how.output != nullptr || how.error != nullptr;
  if (redirected) {
    how.startup.dwFlags |= STARTF_USESTDHANDLES;
    how.startup.hStdInput = how.input;
    how.startup.hStdOutput = how.output;
    how.startup.hStdError = how.error;
  }
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. The block is UTF-16,
  // which CREATE_UNICODE_ENVIRONMENT has to announce.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, redirected ? TRUE : FALSE,
                      how.flags | CREATE_UNICODE_ENVIRONMENT, block.data(), directory.c_str(),
                      &how.startup, &process))
    throw std::runtime_error("CreateProcessW failed: error " + std::to_string(GetLastError()));
  return process;
}

}  // namespace testing_support
