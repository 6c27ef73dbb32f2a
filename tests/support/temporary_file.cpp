/*
 * Writes the bytes in the constructor and deletes the file in the destructor, so that the file
 * lives as long as the object.
 */
#include "support/temporary_file.h"

// getpid: POSIX, and the C runtime's name for it on Windows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace Tamsel::Testing {

namespace {
std::atomic<unsigned> fileCount{0};
}  // namespace

TemporaryFile::TemporaryFile(const std::string& bytes, const std::string& suffix)
    : path(testing::TempDir() + "quennick-" + std::to_string(getpid()) + "-file-" +
           std::to_string(fileCount++) + suffix) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings a failed open or write out here; the stream's destructor would swallow it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

TemporaryFile::~TemporaryFile() { std::remove(path.c_str()); }

}  // namespace Tamsel::Testing
