// SPDX-License-Identifier: MIT
// What the install and package tests share: shell commands run with their
// output caught, quoting for them, the build tree's settings, and the words
// of a text (for comparing what man renders, whose spacing differs between
// its versions).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace subforge::testing {

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline std::string quoted(const std::filesystem::path& path) {
  return quoted(path.string());
}

struct CommandResult {
  int status;  // exit status, or 128 + signal number
  std::string output;
};

// Runs a shell command with standard error joined to standard output.
inline CommandResult run(const std::string& command) {
  const std::string full = "{ " + command + " ; } 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed for: " + command};
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int wait = pclose(pipe);
  int status = -1;
  if (WIFEXITED(wait)) status = WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) status = 128 + WTERMSIG(wait);
  return {status, output};
}

// The bytes of a gzip file, uncompressed; empty when gzip cannot read it.
inline std::string gunzipped(const std::filesystem::path& file) {
  const CommandResult result = run("gzip -dc " + quoted(file));
  return result.status == 0 ? result.output : "";
}

inline bool haveProgram(const std::string& name) {
  return run("command -v " + quoted(name) + " >/dev/null").status == 0;
}

// man as a test runs it: in a locale that every system has, so that it
// warns of no missing one, and without man-db's system-call sandbox, which
// refuses the calls of a library preloaded into the test (faketime, say).
inline std::string manCommand(const std::string& arguments) {
  return "LC_ALL=C.UTF-8 MAN_DISABLE_SECCOMP=1 MANWIDTH=80 man " + arguments;
}

// The words of a text, split at every run of blanks and line ends.
inline std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

inline std::string joinedWords(const std::string& text) {
  std::string out;
  for (const std::string& word : words(text)) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The value of `key` in the build directory's CMakeCache.txt ("KEY:TYPE=value").
inline std::string cacheValue(const std::filesystem::path& buildDir, const std::string& key) {
  std::ifstream in(buildDir / "CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return "";
}

// The first value of a field ("Name: value") in a Debian control text.
inline std::string controlField(const std::string& control, const std::string& name) {
  std::istringstream in(control);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

}  // namespace subforge::testing
