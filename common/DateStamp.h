#pragma once
// Date and time texts from the local clock: log and backup names, unique
// file names, page stamps.

#include <string>

class CDateStamp {
public:
    static CDateStamp* GetInstance();

    std::string DateText() const;         // "2018_05_18"
    std::string TimeStamp() const;        // "20180518164620"
    std::string TimeStampMinutes() const; // "201805181646"
    std::string LogLineStamp() const;     // "2018/05/18|16:46:20|01234|"
    std::string DisplayStamp() const;     // "2018/05/18 16:46:20 "
    // "20180518164620-01234.<extension>": unique per second and process.
    std::string MakeFileName(const std::string& extension) const;
    // "Jan".."Dec" for 0..11; any other index gives "Jan".
    static std::string MonthName(int index);
};
