#pragma once
// A drive tree as the tray program finds it, its configuration of the tray's
// build, and the program's log; the application object made by the test.

#include "tray/HalvenorApp.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"
#include "tests/support/TempDriveTree.h"

#include <optional>
#include <string>

namespace kv::test {

class TrayFrameTree : public TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* folder : {"c:\\xav\\bin", "c:\\xav\\config", "c:\\xav\\log"})
            makeFolder(folder);
        CConfiguration::SelectBuild(CConfiguration::Build::Tray);
    }
    void TearDown() override {
        m_app.reset();
        TempDriveTree::TearDown();
    }
    std::string LogText() const {
        return readFile("c:\\xav\\log\\KvSysTrayTool." + CDateStamp::GetInstance()->DateText() +
                        ".txt");
    }

    CConfiguration m_config{CConfiguration::Build::Tray};
    std::optional<CHalvenorApp> m_app;
};

} // namespace kv::test
