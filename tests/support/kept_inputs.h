// Reads the inputs kept as files in a folder beside a test source (fuzz findings and the like),
// so that a test can replay every one of them.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct KeptInput {
  std::string name;
  std::vector<unsigned char> bytes;
};

// The folder `folder` next to the source file `sourceFile` (pass __FILE__).
inline std::string besideSource(const std::string& sourceFile, const std::string& folder) {
  return sourceFile.substr(0, sourceFile.find_last_of('/')) + "/" + folder;
}

// Every file of dir but hidden ones, sorted by name; false when dir cannot be read.
inline bool readKeptInputs(const std::string& dir, std::vector<KeptInput>& inputs) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  inputs.clear();
  for (const std::string& name : names) {
    std::ifstream file(dir + "/" + name, std::ios::binary);
    inputs.push_back({name, std::vector<unsigned char>((std::istreambuf_iterator<char>(file)),
                                                       std::istreambuf_iterator<char>())});
  }
  return true;
}

// Replays every kept input of dir through `check`, which answers "" when the input holds and
// what went wrong otherwise. A folder that cannot be read or holds nothing fails as well.
template <typename Check>
void expectEveryKeptInputHolds(const std::string& dir, const Check& check) {
  std::vector<KeptInput> inputs;
  ASSERT_TRUE(readKeptInputs(dir, inputs)) << dir;
  EXPECT_FALSE(inputs.empty());
  for (const KeptInput& input : inputs) {
    EXPECT_EQ(check(input.bytes.data(), input.bytes.size()), "") << input.name;
  }
}

}  // namespace testsupport
