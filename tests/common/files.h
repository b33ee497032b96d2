// Files for tests: a file's bytes, and a scratch folder that goes with the
// test that made it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A new empty folder under the system's temporary folder, its name starting
// with `prefix`; removed with everything in it when this goes, however the
// test ends.
class ScratchFolder {
 public:
  // A name not taken yet: create_directory makes the folder only if no
  // file of that name exists, on every system.
  explicit ScratchFolder(const std::string& prefix = "test") {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = parent / (prefix + "-" + std::to_string(entropy()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a scratch folder in " + parent.string());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
