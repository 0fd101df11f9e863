#include "run/command_line.h"

#include "system/dos_errors.h"
#include "system/process.h"

namespace support {
namespace {

// Help and version text, in the platform's line ends: exit 0 only when it was
// all delivered.
int printOut(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n')
      lines += textLineEnd();
    else
      lines += c;
  }
  int error = writeStandardOutput(lines);
  if (error == 0) error = closeStandardOutput();
  if (error == 0) return 0;
  reportOutputFailure(error);
  return dosErrorFromSystem(error);
}

// By appends: g++ 12 warns falsely on "'" + std::string(...) in Release.
std::string longOption(std::string_view name) {
  std::string spelled = "--";
  spelled.append(name);
  return spelled;
}

std::string quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

// As GNU tools give it: name, package and version, then the terms.
std::string versionText(std::string_view command) {
  return std::string(command) +
         " (hosttools) " HOSTTOOLS_VERSION "\n"
         "Copyright (C) " HOSTTOOLS_COPYRIGHT "\n"
         "License MIT <https://opensource.org/license/mit>.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The end of every --help: the drives, and which version is which, so a
// report quotes the program's.
std::string helpText(const ProgramInfo& info) {
  return std::string(info.usage) + "\n" + std::string(driveHelp()) + "\nThe banner \"" +
         std::string(info.banner) +
         "\" is the version of the record format the tool\n"
         "keeps to; --version names this program's own version, the one to give in a\n"
         "bug report. See " + manualName(info.command) + ".\n";
}

// The words of glibc's getopt_long, so a message reads as every GNU tool's.
struct Parser {
  std::span<const OptionDefinition> table;  // the tool's, then help and version
  ReadArguments& read;

  // A long option: the exact name, or the one name it is a prefix of.
  bool takeLong(std::string_view word, int& i, int argc, char** argv) {
    std::string_view body = word.substr(2);
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::vector<std::size_t> matches;
    for (std::size_t k = 0; k < table.size(); ++k) {
      if (table[k].longName == name) {
        matches.assign(1, k);
        break;
      }
      if (table[k].longName.starts_with(name)) matches.push_back(k);
    }
    if (matches.empty()) {
      read.problem = "unrecognized option " + quoted(word);
      return false;
    }
    if (matches.size() > 1) {
      read.problem = "option " + quoted(word) + " is ambiguous; possibilities:";
      for (std::size_t k : matches) {
        read.problem += ' ';
        read.problem += quoted(longOption(table[k].longName));
      }
      return false;
    }
    std::size_t found = matches.front();
    const OptionDefinition& definition = table[found];
    GivenOption option{found, {}, longOption(definition.longName)};
    if (equals != std::string_view::npos) {
      if (!definition.takesValue) {
        read.problem = "option " + quoted(option.spelled) + " doesn't allow an argument";
        return false;
      }
      option.value = body.substr(equals + 1);
    } else if (definition.takesValue) {
      if (i + 1 >= argc) {
        read.problem = "option " + quoted(option.spelled) + " requires an argument";
        return false;
      }
      option.value = argv[++i];
    }
    read.options.push_back(std::move(option));
    return true;
  }

  // One or more short options; one that takes a value takes the rest of the
  // word, or the next word.
  bool takeShort(std::string_view word, int& i, int argc, char** argv) {
    for (std::size_t at = 1; at < word.size(); ++at) {
      std::size_t found = table.size();
      for (std::size_t k = 0; k < table.size(); ++k)
        if (table[k].shortName != 0 && table[k].shortName == word[at]) found = k;
      if (found == table.size()) {
        read.problem = "invalid option -- " + quoted(word.substr(at, 1));
        return false;
      }
      GivenOption option{found, {}, std::string("-") + word[at]};
      if (table[found].takesValue) {
        if (at + 1 < word.size()) {
          option.value = word.substr(at + 1);
        } else if (i + 1 < argc) {
          option.value = argv[++i];
        } else {
          read.problem = "option requires an argument -- " + quoted(word.substr(at, 1));
          return false;
        }
        read.options.push_back(std::move(option));
        return true;
      }
      read.options.push_back(std::move(option));
    }
    return true;
  }

  // Words that are no option are passed over, as getopt_long permutes them
  // to the end; "--" makes every word after it one.
  void parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string_view word = argv[i];
      if (word == "--") {
        read.operands.insert(read.operands.end(), argv + i + 1, argv + argc);
        return;
      }
      bool ok = true;
      if (word.starts_with("--"))
        ok = takeLong(word, i, argc, argv);
      else if (word.size() > 1 && word[0] == '-')
        ok = takeShort(word, i, argc, argv);
      else
        read.operands.emplace_back(word);
      if (!ok) return;
    }
  }
};

}  // namespace

ReadArguments readOptions(int argc, char** argv, std::span<const OptionDefinition> options) {
  ReadArguments read;
  Parser{options, read}.parse(argc, argv);
  return read;
}

int refuseArguments(std::string_view problem, const ProgramInfo& info) {
  reportProblem(problem);
  writeStandardError("Try '" + std::string(info.command) + " --help' for more information.\n");
  return 2;
}

std::optional<int> parseCommandLine(int argc, char** argv, const ProgramInfo& info,
                                    std::span<const OptionDefinition> options,
                                    const OptionAction& take) {
  std::vector<OptionDefinition> table(options.begin(), options.end());
  const std::size_t help = table.size();
  table.push_back({"help", 'h', false});
  table.push_back({"version", 0, false});
  ReadArguments read = readOptions(argc, argv, table);
  for (const GivenOption& option : read.options) {
    if (option.index == help) return printOut(helpText(info));
    if (option.index == help + 1) return printOut(versionText(info.command));
    if (std::string problem = take(option); !problem.empty()) return refuseArguments(problem, info);
  }
  if (!read.problem.empty()) return refuseArguments(read.problem, info);
  if (!read.operands.empty()) return refuseArguments("extra operand " + quoted(read.operands.front()), info);
  return std::nullopt;
}

}  // namespace support
