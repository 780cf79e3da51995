// Command lines written as one string in the tests, split at spaces.
#pragma once

#include <string>
#include <vector>

namespace qvx::test {

inline std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t j = line.find(' ', i);
    const std::size_t end = j == std::string::npos ? line.size() : j;
    if (end > i) out.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace qvx::test
