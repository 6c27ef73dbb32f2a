#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace Tamsel::Testing {

// A spool folder of the test's own, not made yet (the spool makes it), removed with the object.
class SpoolFolder {
 public:
  SpoolFolder() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("quennick-spool-test-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(++counter));
  }
  ~SpoolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  SpoolFolder(const SpoolFolder&) = delete;
  SpoolFolder& operator=(const SpoolFolder&) = delete;
  std::wstring Wide() const { return path.wstring(); }
  std::filesystem::path path;
};

}  // namespace Tamsel::Testing
