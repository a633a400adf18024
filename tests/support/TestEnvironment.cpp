/*
 * Finds where the built programs and the sources live, reads this process's CPU time, moves whole
 * files as raw bytes, and makes scratch directories for tests. Environment variables override the
 * paths compiled in. TScratchDirectory's constructor claims a new directory under the system
 * temporary directory, can copy the Bmp images into it, and can make it the working directory
 * while it remembers the old one. The destructor first returns to the old directory and then
 * removes the scratch one, unless ORVEL_KEEP_SCRATCH is set.
 */
#include "tests/support/TestEnvironment.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

std::string BinDir() {
  const char* dir = std::getenv("ORVEL_BIN_DIR");
  // A variable that is set but empty counts as unset, so the compiled-in ORVEL_BIN_DIR is used in
  // that case too.
  return dir && *dir ? dir : ORVEL_BIN_DIR;
}

std::string SourceDir() {
  const char* dir = std::getenv("ORVEL_SOURCE_DIR");
  return dir && *dir ? dir : ORVEL_SOURCE_DIR;
}

double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  // FILETIME counts 100-nanosecond ticks in two 32-bit halves, so they are joined into 64 bits
  // first; 15,000,000 ticks become 1.5 seconds.
  auto seconds = [](const FILETIME& t) { return ((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Whole seconds and microseconds are summed apart, and dividing by 1e6 carries any surplus, so
  // 0.6 s of user time and 0.7 s of system time give 1.3.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream state is tested after the write, so a file that cannot be opened throws here, and
  // so does a write that fails.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return fs::exists(path); }

bool KeepScratch() { return std::getenv("ORVEL_KEEP_SCRATCH") != nullptr; }

TScratchDirectory::TScratchDirectory(bool withImages, bool enter) {
  // A name nobody holds yet, made the way mkdtemp does, which not every system has.
  std::random_device seed;
  std::mt19937_64 random(seed());
  // path_ stays empty until create_directory makes a new directory, and it returns false for a
  // name that already exists, so a clash only draws another number; the 100th failure throws.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a scratch directory");
    const fs::path candidate = fs::temp_directory_path() / ("orvel-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (withImages) fs::copy(fs::path(BinDir()) / "Bmp", fs::path(path_) / "Bmp", fs::copy_options::recursive);
  if (!enter) return;
  // The old directory is stored only when this constructor enters the new one, so the destructor
  // changes back only in that case.
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

TScratchDirectory::~TScratchDirectory() {
  std::error_code ignored;
  if (!previous_.empty()) fs::current_path(previous_, ignored);
  // The working directory is restored before the removal. Errors are ignored so that the
  // destructor never throws.
  if (!KeepScratch()) fs::remove_all(path_, ignored);
}
