/*
 * Turns a script's lines into commands and runs the commands that are the host's own. ParseScript
 * parses every line. CheckScriptActions then checks action lines against the actions registered in
 * the shared ScriptHostRecord, so registration must come first. RunHostCommand handles set, print
 * and actions and returns false for wait and action lines, which the caller runs. Variables live
 * in a sorted map, so a print without a name lists them by name.
 */
#include "host/script.h"

#include <fstream>
#include <iostream>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs, so "  a b\t" becomes "a b", while other characters such as a CR
// stay.
std::string Trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The first word of text and, in rest, what follows it, trimmed.
std::string SplitWord(const std::string& text, std::string& rest) {
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  rest = Trim(text.substr(end));
  return text.substr(0, end);
}

bool ParseMillis(const std::string& text, std::uint32_t& millis) {
  // At most ten digits keeps the sum within uint64 before the range check. Empty text, signs and
  // decimals are rejected, and "86400001" fails the bound.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > MaxWaitMillis) return false;
  millis = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

bool ParseScriptLine(const std::string& rawLine, int lineNumber, ScriptCommand& command, std::string& error) {
  command = ScriptCommand{};
  command.line = lineNumber;
  std::string line = rawLine;
  // The CR is removed first because Trim removes only spaces and tabs.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = Trim(line);
  // A # starts a comment only as the first non-blank character; later in a line it is part of a
  // parameter.
  if (line.empty() || line.front() == '#') return true;

  std::string rest;
  std::string word = SplitWord(line, rest);
  if (word == "set") {
    std::string value;
    // "set Freq 440" gives name Freq and value 440, while "set Freq" sets Freq to the empty
    // string.
    command.name = SplitWord(rest, value);
    if (command.name.empty()) {
      error = "'set' needs a variable name";
      return false;
    }
    command.kind = CommandKind::SetVariable;
    command.text = value;
    return true;
  }
  if (word == "wait") {
    // The rest must be digits only, so "10 ms" and "1.5" both fail.
    if (!ParseMillis(rest, command.millis)) {
      error = "'wait' needs a whole number of milliseconds from 0 to " + std::to_string(MaxWaitMillis);
      return false;
    }
    command.kind = CommandKind::Wait;
    return true;
  }
  if (word == "print") {
    std::string extra;
    // An empty name, from print alone, later prints every variable.
    command.name = SplitWord(rest, extra);
    if (!extra.empty()) {
      error = "'print' takes at most one variable name";
      return false;
    }
    command.kind = CommandKind::Print;
    return true;
  }
  if (word == "actions") {
    if (!rest.empty()) {
      error = "'actions' takes nothing after it";
      return false;
    }
    command.kind = CommandKind::ListActions;
    return true;
  }
  // Keywords match exactly and case-sensitively; any other first word is taken as an action, whose
  // existence is checked later. Everything after it, inner blanks included, is the parameter text.
  command.kind = CommandKind::Action;
  command.name = word;
  command.text = rest;
  command.hasText = !rest.empty();
  return true;
}

const char* const ScriptSyntaxHelp =
    R"(Script syntax (one command per line; the whole script is checked before it runs):
  # text                  a comment; blank lines are ignored too
  <Action> [parameter]    run a registered action by its exact name; the parameter
                          is the rest of the line: a number (440, 27.5, NaN) or a
                          host variable's name in brackets ([Freq]). Actions that
                          take a parameter must have one.
  set <Name> [value]      set a host variable; the value is the rest of the line
  wait <ms>               pause for 0 to 86400000 milliseconds
  print [<Name>]          print one variable as "Name = value", or all of them
  actions                 list the plug-in's registered actions
A line that names no registered action or is malformed is reported with its
line number and nothing runs.)";

bool ReadScriptLines(std::istream& in, std::vector<std::string>& lines) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a line read while lines is still empty loses these leading bytes, so a vector passed in
    // already holding lines keeps them.
    if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    lines.push_back(line);
  }
  // Reaching end of input sets failbit and eofbit and ends the loop normally; only badbit counts
  // as a read failure.
  return !in.bad();
}

bool ReadScriptLines(const std::string& path, std::vector<std::string>& lines) {
  if (path == "-") return ReadScriptLines(std::cin, lines);
  std::ifstream file(path, std::ios::binary);
  // Returns false when the file cannot be opened. Binary mode leaves each CR for the stripping
  // above.
  return file && ReadScriptLines(file, lines);
}

bool RegisterHostAction(ScriptHostRecord& host, const HostAction& action) {
  if (action.name.empty()) return false;
  // A linear search by exact name. A repeated name overwrites its entry in place, so the order
  // that actions lists stays the order of first registration.
  for (HostAction& a : host.actions) {
    if (a.name == action.name) {
      a = action;
      return true;
    }
  }
  host.actions.push_back(action);
  return true;
}

const HostAction* FindHostAction(const ScriptHostRecord& host, const std::string& name) {
  for (const HostAction& a : host.actions) {
    // The pointer points into the vector and can go stale when a later registration appends.
    if (a.name == name) return &a;
  }
  return nullptr;
}

const std::string* FindHostVariable(const ScriptHostRecord& host, const std::string& name) {
  auto it = host.variables.find(name);
  return it != host.variables.end() ? &it->second : nullptr;
}

void PublishHostVariable(ScriptHostRecord& host, const std::string& name, const std::string& value) {
  if (host.showPublished) {
    // The value is printed before it is stored, and flushed at once.
    std::fprintf(host.out, "published %s = %s\n", name.c_str(), value.c_str());
    std::fflush(host.out);
  }
  host.variables[name] = value;
}

void ReportScriptError(const ScriptHostRecord& host, int line, const std::string& message) {
  // Flushing first keeps whatever was already printed to out ahead of this message when both reach
  // the same terminal.
  std::fflush(host.out);
  if (line > 0) {
    std::fprintf(stderr, "%s:%d: error: %s\n", host.source.c_str(), line, message.c_str());
  } else {
    std::fprintf(stderr, "%s: error: %s\n", host.program.c_str(), message.c_str());
  }
}

bool ParseScript(const ScriptHostRecord& host, const std::vector<std::string>& lines,
                 std::vector<ScriptCommand>& commands) {
  bool ok = true;
  // Parsing does not stop at the first bad line, so every malformed line is reported in one pass.
  // Good lines are still appended, and commands is never cleared. Line numbers are the index plus
  // one, so blank lines and comments count.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ScriptCommand command;
    std::string error;
    const int lineNumber = static_cast<int>(i + 1);
    if (!ParseScriptLine(lines[i], lineNumber, command, error)) {
      ReportScriptError(host, lineNumber, error);
      ok = false;
    } else if (command.kind != CommandKind::Nothing) {
      commands.push_back(command);
    }
  }
  return ok;
}

bool CheckScriptActions(const ScriptHostRecord& host, const std::vector<ScriptCommand>& commands) {
  bool ok = true;
  for (const ScriptCommand& c : commands) {
    if (c.kind != CommandKind::Action) continue;
    const HostAction* action = FindHostAction(host, c.name);
    if (action == nullptr) {
      ReportScriptError(host, c.line, "unknown action or command '" + c.name + "'");
      ok = false;
    } else if (action->paramFlag != 0 && !c.hasText) {
      ReportScriptError(host, c.line, "action '" + c.name + "' needs a parameter");
      ok = false;
    }
  }
  return ok;
}

bool RunHostCommand(ScriptHostRecord& host, const ScriptCommand& c) {
  switch (c.kind) {
    case CommandKind::Nothing: return true;
    // Unlike PublishHostVariable, this never prints a published line.
    case CommandKind::SetVariable: host.variables[c.name] = c.text; return true;
    case CommandKind::Print:
      if (!c.name.empty()) {
        const std::string* value = FindHostVariable(host, c.name);
        if (value == nullptr) {
          std::fprintf(host.out, "%s is not set\n", c.name.c_str());
        } else {
          std::fprintf(host.out, "%s = %s\n", c.name.c_str(), value->c_str());
        }
      } else {
        if (host.variables.empty()) std::fprintf(host.out, "(no variables)\n");
        for (const auto& v : host.variables) std::fprintf(host.out, "%s = %s\n", v.first.c_str(), v.second.c_str());
      }
      return true;
    case CommandKind::ListActions:
      for (const HostAction& a : host.actions) {
        std::fprintf(host.out, "%d %s%s - %s\n", a.id, a.name.c_str(), a.paramFlag != 0 ? " <parameter>" : "",
                     a.description.c_str());
      }
      return true;
    case CommandKind::Wait:
    case CommandKind::Action: return false;
  }
  return false;
}
