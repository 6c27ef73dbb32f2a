#pragma once

#include <string>

namespace Tamsel::Testing {

// A file in the test's temporary directory with the given bytes, under a name of its own per
// process and file (other test runs may use the same directory); removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& bytes, const std::string& suffix = ".txt");
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path; }

 private:
  std::string path;
};

}  // namespace Tamsel::Testing
