// What the tests of stampwel --watch as a process share on every platform:
// the dates they set, a file's whole text, and a wait on what the watch
// stores, never a fixed sleep.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace testing_support {

inline constexpr std::time_t kWatchOld = 1500000000;
inline constexpr std::time_t kWatchNew = 1700000000;

inline std::string textOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until `done` holds; false after the overall limit, which only a
// watch that never gets there reaches.
inline bool eventually(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
