#pragma once
// A scratch folder for the running test, named by prefix, process and test so that tests running in parallel
// never share one. It is emptied and made anew; the fixture removes it when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         (prefix + "-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}
