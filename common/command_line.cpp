/*
 * Reads the arguments in one pass over a table of options and turns them into a list of given
 * options or one problem in words. parseCommandLine adds help and version to the tool's table, has
 * readOptions run a Parser over it, and then either answers with an exit status or passes on the
 * tool's own options. Parsing stops at the first mistake, so a bad word is refused even when
 * --help is also there.
 */
#include "command_line.h"

#include "dos_errors.h"
#include "process.h"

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
  // An error may show only when the stream is closed, so the close counts towards the exit status
  // too.
  if (error == 0) error = closeStandardOutput();
  if (error == 0) return 0;
  reportOutputFailure(error);
  return dosErrorFromSystem(error);
}

// By appends: g++ 12 warns falsely on "'" + std::string(...) in Release.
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

// Lives for one parse and appends to the caller's vector through the reference. When a method
// returns false, `problem` holds the reason and `given` the options read before it.
struct Parser {
  std::span<const OptionDefinition> table;  // the tool's, then help and version
  std::vector<GivenOption>& given;
  std::string problem;

  // A long option: the exact name, or the one name it is a prefix of.
  bool takeLong(std::string_view word, int& i, int argc, char** argv) {
    std::string_view body = word.substr(2);
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::vector<std::size_t> matches;
    for (std::size_t k = 0; k < table.size(); ++k) {
      if (table[k].longName == name) {
        // An exact name drops the prefix matches found so far, so an option whose name begins
        // another's can still be given.
        matches.assign(1, k);
        break;
      }
      if (table[k].longName.starts_with(name)) matches.push_back(k);
    }
    if (matches.empty()) {
      problem = "unknown option " + quoted("--" + std::string(name));
      return false;
    }
    // With verbose and version in the table, "--ver" fits both and is refused with both names,
    // while "--vers" finds version.
    if (matches.size() > 1) {
      std::string names;
      for (std::size_t k : matches) {
        if (!names.empty()) names += ", ";
        names += "--" + std::string(table[k].longName);
      }
      problem = "option " + quoted("--" + std::string(name)) + " is ambiguous (" + names + ")";
      return false;
    }
    std::size_t found = matches.front();
    const OptionDefinition& definition = table[found];
    GivenOption option{found, {}, "--" + std::string(definition.longName)};
    // "--map=" counts as giving a value, an empty one. Only the first '=' splits the word, so
    // "--map=C=D" gives "C=D".
    if (equals != std::string_view::npos) {
      if (!definition.takesValue) {
        problem = "option " + quoted(option.spelled) + " takes no value";
        return false;
      }
      option.value = body.substr(equals + 1);
    } else if (definition.takesValue) {
      if (i + 1 >= argc) {
        problem = "option " + quoted(option.spelled) + " needs a value";
        return false;
      }
      // Takes the next word whatever it looks like, even one with a leading dash, and moves the
      // caller's index so that parse doesn't read it again.
      option.value = argv[++i];
    }
    given.push_back(std::move(option));
    return true;
  }

  // One or more short options; one that takes a value takes the rest of the
  // word, or the next word.
  bool takeShort(std::string_view word, int& i, int argc, char** argv) {
    for (std::size_t at = 1; at < word.size(); ++at) {
      std::size_t found = table.size();
      // The search doesn't stop at a match, so the last one stands: the 'h' of help, appended at
      // the end, wins over an 'h' of the tool's.
      for (std::size_t k = 0; k < table.size(); ++k)
        if (table[k].shortName != 0 && table[k].shortName == word[at]) found = k;
      if (found == table.size()) {
        problem = "unknown option " + quoted(std::string("-") + word[at]);
        return false;
      }
      GivenOption option{found, {}, std::string("-") + word[at]};
      if (table[found].takesValue) {
        // In "-nj4", if only j takes a value, n is stored first and j then gets "4". With "-nj"
        // the value is the next word.
        if (at + 1 < word.size()) {
          option.value = word.substr(at + 1);
        } else if (i + 1 < argc) {
          option.value = argv[++i];
        } else {
          problem = "option " + quoted(option.spelled) + " needs a value";
          return false;
        }
        given.push_back(std::move(option));
        return true;
      }
      given.push_back(std::move(option));
    }
    return true;
  }

  bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string_view word = argv[i];
      bool ok = true;
      // The end mark is accepted only as the last word, since nothing but options may be given.
      if (word == "--") {
        if (i + 1 < argc) {
          problem = "unexpected argument " + quoted(argv[i + 1]) + " (it takes none)";
          return false;
        }
        return true;
      }
      if (word.starts_with("--"))
        ok = takeLong(word, i, argc, argv);
      else if (word.size() > 1 && word[0] == '-')
        ok = takeShort(word, i, argc, argv);
      else {
        problem = "unexpected argument " + quoted(word) + " (it takes none)";
        ok = false;
      }
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

bool readOptions(int argc, char** argv, std::span<const OptionDefinition> options,
                 std::vector<GivenOption>& given, std::string& problem) {
  given.clear();
  Parser parser{options, given, {}};
  bool ok = parser.parse(argc, argv);
  problem = parser.problem;
  return ok;
}

int refuseArguments(std::string_view problem, const ProgramInfo& info) {
  reportProblem(std::string(problem) + " (try '" + std::string(info.command) + " --help')");
  return 2;
}

std::optional<int> parseCommandLine(int argc, char** argv, const ProgramInfo& info,
                                    std::span<const OptionDefinition> options,
                                    std::vector<GivenOption>& given) {
  std::vector<OptionDefinition> table(options.begin(), options.end());
  // The two are appended behind the tool's options, so the indexes in `given` also fit the table
  // the caller passed.
  const std::size_t help = table.size();
  table.push_back({"help", 'h', false});
  table.push_back({"version", 0, false});
  // Reading into a separate list leaves the caller's `given` untouched when the arguments are
  // refused.
  std::vector<GivenOption> all;
  if (std::string problem; !readOptions(argc, argv, table, all, problem))
    return refuseArguments(problem, info);
  given.clear();
  bool wantsHelp = false, wantsVersion = false;
  for (GivenOption& option : all) {
    if (option.index == help)
      wantsHelp = true;
    else if (option.index == help + 1)
      wantsVersion = true;
    else
      given.push_back(std::move(option));
  }
  // Help goes before version when both are asked for, whatever their order.
  if (wantsHelp) return printOut(info.usage);
  if (wantsVersion) return printOut(versionText(info.command));
  return std::nullopt;
}

}  // namespace support
