// A fresh, empty machine root for one test, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/machine_root.h"

namespace win32sim::fixtures {

class TempMachineRoot {
public:
    TempMachineRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-root-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        SetMachineRoot(path_);
    }
    ~TempMachineRoot() {
        SetMachineRoot("");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempMachineRoot(const TempMachineRoot&) = delete;
    TempMachineRoot& operator=(const TempMachineRoot&) = delete;

    const std::string& path() const { return path_; }
    // The host path of a path below the root ("c/temp/x").
    std::string Host(const std::string& relative) const { return path_ + "/" + relative; }

    void MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(Host(relative));
    }
    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Dates a file's last write `age` back (as one an earlier process left).
    void Age(const std::string& relative, std::chrono::seconds age) const {
        std::filesystem::last_write_time(Host(relative),
                                         std::filesystem::file_time_type::clock::now() - age);
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(Host(relative));
    }

private:
    std::string path_;
};

class MachineRootTest : public ::testing::Test {
protected:
    TempMachineRoot root_;
};

}  // namespace win32sim::fixtures
