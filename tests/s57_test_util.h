// Helpers shared by the chart model's tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace s57_test {

// The catalogue folder of the build, with the trailing separator the
// loader needs (a CMake PATH value loses it).
inline std::string ResourceFolder() {
  std::string folder = MARLUNE_RESOURCES;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Collects what is written to std::cerr while alive.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;

  std::string text() const { return buffer_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// A fresh directory under /tmp, removed with its files when destroyed.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/marlune_s57_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    ::rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with a trailing '/', as the catalogue loader expects.
  std::string folder() const { return path_ + "/"; }
  const std::string& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace s57_test
