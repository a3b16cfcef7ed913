#pragma once
// Each test gets its own registry database in a fresh $KAVREN_STATE.

#include "tests/support/TempDriveTree.h"

#include <string>

class RegistryTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        m_state = scratch() + "/state";
    }
    std::string m_state;
};
