#pragma once
// Stands in for the program log while a test runs, keeping every line in
// memory so that a test can ask what was written at which level.

#include "common/ProgramLog.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kv::test {

class RecordingLog : public CProgramLog {
public:
    struct Line {
        Level level;
        bool formatted;
        std::string text;
    };

    RecordingLog() { SetProgramLog(this); }
    ~RecordingLog() override { SetProgramLog(nullptr); }

    bool Has(Level level, const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
            return line.level == level && line.text == text;
        });
    }
    bool Contains(const std::string& fragment) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
            return line.text.find(fragment) != std::string::npos;
        });
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Line& line : lines)
            texts.push_back(line.text);
        return texts;
    }

    std::vector<Line> lines;

protected:
    void Emit(Level level, bool formatted, const std::string& text) override {
        lines.push_back({level, formatted, text});
    }
};

} // namespace kv::test
