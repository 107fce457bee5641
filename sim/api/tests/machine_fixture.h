// A machine started through the C interface below a fresh root of its own, stopped and its root
// removed at the end of each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim/include/brindlebox_sim.h"

namespace bbsim_test {

class MachineTest : public ::testing::Test {
protected:
    explicit MachineTest(const char* rootPrefix) : rootPrefix_(rootPrefix) {}

    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / (rootPrefix_ + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        rootText_ = root_.string();
        bbsim_machine_config config;
        bbsim_machine_config_init(&config);
        config.root = rootText_.c_str();
        ASSERT_EQ(bbsim_machine_start(&config, &machine_), BBSIM_OK) << bbsim_last_error();
    }
    void TearDown() override {
        if (machine_) {
            EXPECT_EQ(bbsim_machine_stop(machine_), BBSIM_OK) << bbsim_last_error();
        }
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::string rootText_;
    bbsim_machine* machine_ = nullptr;

private:
    std::string rootPrefix_;
};

}  // namespace bbsim_test
