#pragma once
// A test of whole jobs gets a configuration directory of its own, named after
// the test and the process, so that tests running side by side never share
// one: it holds the station file of a service bench (the test features on)
// and an empty reference directory for the bootloader copies.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/head_read.h"

class StationHomeTest : public ::testing::Test {
 protected:
  explicit StationHomeTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          (prefix_ + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "TESTBL");
    std::ofstream(dir / "test_tavrel.txt") << "PC7\n";
    setenv("RIZAVAZI_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};
