#pragma once
// Each test gets its own registry database in a fresh $KAVREN_STATE.

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvreg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_state = pattern;
        setenv("KAVREN_STATE", m_state.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KAVREN_STATE");
        std::error_code ec;
        std::filesystem::remove_all(m_state, ec);
    }
    std::string m_state;
};
