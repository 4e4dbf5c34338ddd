// For tests: zvsim run in the test's own process with its output captured,
// and the outside tools (iasl, dmidecode, ...) that check what it wrote.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sim.h"

namespace zv::sim {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline Outcome RunZvsim(const std::vector<std::string> &arguments) {
  char *outText = nullptr, *errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE *out = open_memstream(&outText, &outSize);
  std::FILE *err = open_memstream(&errText, &errSize);
  Outcome outcome{Main(arguments, out, err), "", ""};
  std::fclose(out);
  std::fclose(err);
  outcome.out.assign(outText, outSize);
  outcome.err.assign(errText, errSize);
  free(outText);
  free(errText);
  return outcome;
}

// A fresh folder under the system's temporary folder (the caller removes it).
inline std::filesystem::path TemporaryFolder(const std::string &prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern);
  }
  return pattern;
}

// A program on PATH or in the system folders root's PATH has (dmidecode
// lives in /usr/sbin); empty when it is not installed.
inline std::string FindTool(const std::string &name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_regular_file(folder + "/" + name, error)) {
      return folder + "/" + name;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return "";
}

// Runs a shell command; its exit status and what it printed (stderr too).
inline Outcome RunCommand(const std::string &command) {
  Outcome outcome{-1, "", ""};
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return outcome;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    outcome.out.append(buffer, n);
  }
  int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace zv::sim
