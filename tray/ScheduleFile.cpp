/*
 * Writes and reads the schedule XML file. Compose turns the settings (start, end and step in
 * minutes of the day, plus one flag per day) into a Parameters section and a Scheduler section
 * with one element for each chosen day at each run time; Write stores that text through
 * WriteFileSafely. ReadTexts parses the file with CXmlParser, reports failures on standard output,
 * and collects the hour and minute texts of the three settings and which day elements occur;
 * LeadingNumber turns such a text into an int.
 */
#include "tray/ScheduleFile.h"

#include "platform/fs/SafeFile.h"
#include "tray/Log.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <iostream>
#include <strings.h>

namespace {

// One "<Name hour="h" minute="m" />" line; `indent` for the settings.
void AppendTime(std::string& out, const char* indent, const char* name, int hour, int minute) {
    char line[96];
    std::snprintf(line, sizeof line, "%s<%s hour=\"%d\" minute=\"%d\" />\r\n", indent, name, hour,
                  minute);
    out += line;
}

void AppendSetting(std::string& out, const char* name, int minutes) {
    // 510 minutes gives hour 8, minute 30; integer division truncates, so -90 would give hour -1,
    // minute -30.
    AppendTime(out, "\t", name, minutes / 60, minutes % 60);
}

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

std::string CScheduleFile::Compose(const Settings& s) {
    std::string out = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Parameters>\r\n";
    AppendSetting(out, "StartTime", s.start);
    AppendSetting(out, "EndTime", s.end);
    AppendSetting(out, "IntervalTime", s.interval);
    out += "</Parameters>\r\n<Scheduler>\r\n";
    // A step below one minute would never reach the end. Steps before
    // midnight or from 24:00 on are no minute of the day: an end hour of
    // 999999 must not write millions of lines.
    if (s.interval > 0) {
        // A negative start moves up to the first step at or after midnight: start -5, interval 15
        // adds 15, so t begins at 10.
        long long t = s.start;
        if (t < 0)
            t += (-t + s.interval - 1) / s.interval * s.interval;
        // The end is exclusive: start 480, end 540, interval 30 writes 08:00 and 08:30 for each
        // chosen day, grouped by time.
        const long long end = std::min<long long>(s.end, kMinutesPerDay);
        for (; t < end; t += s.interval)
            for (size_t day = 0; day < kDays.size(); ++day)
                if (s.days[day])
                    AppendTime(out, "", kDays[day], static_cast<int>(t / 60),
                               static_cast<int>(t % 60));
    }
    out += "</Scheduler>\r\n</Xav>\r\n";
    return out;
}

kv::fs::Result CScheduleFile::Write(std::string_view suitePath, const Settings& settings) {
    return kv::fs::WriteFileSafely(suitePath, Compose(settings));
}

CXmlParser::DocumentPtr CScheduleFile::Parse(std::string_view suitePath) {
    // On failure the reason is reported and the caller gets null.
    CXmlParser::DomResult result = CXmlParser::ParseFile(suitePath);
    if (!result) {
        ReportFailure(result);
        return nullptr;
    }
    return std::move(result.document);
}

void CScheduleFile::ReportFailure(const CXmlParser::DomResult& failed) {
    // Reports go to standard output, not to the program's log.
    switch (failed.failure) {
    case CXmlParser::Failure::Dom:
        std::cout << "ERROR - Exception msg" << failed.error << std::endl;
        std::cout << "Exception during DOM XML processing - " << std::endl;
        break;
    case CXmlParser::Failure::Assign:
        std::cout << "Exception during DOM XML assignment - " << failed.error << std::endl;
        break;
    default:
        std::cout << "Exception during XML processing - " << failed.error << std::endl;
    }
}

int CScheduleFile::TimeAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element,
                                  std::string& hour, std::string& minute) {
    // Names match without regard to case; when one appears twice, the later value wins. The count
    // covers every attribute, matched or not.
    const auto attributes = CXmlParser::Attributes(element);
    for (const auto& [name, value] : attributes) {
        if (SameName(name, "hour"))
            hour = value;
        else if (SameName(name, "minute"))
            minute = value;
    }
    return static_cast<int>(attributes.size());
}

int CScheduleFile::LeadingNumber(std::string_view text) {
    // Skips leading spaces, takes one optional sign, then digits up to the first other character:
    // "12abc" gives 12, "" or "abc" gives 0.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool CScheduleFile::ReadTexts(std::string_view suitePath, Texts& texts) {
    const CXmlParser::DocumentPtr doc = Parse(suitePath);
    if (!doc)
        return false;
    // The two texts carry over from one kind of element to the next.
    std::string hour, minute;
    // With several elements of one name the last one's values win; with no EndTime element the end
    // texts repeat the start texts.
    const auto read = [&](const char* name, std::string& toHour, std::string& toMinute) {
        for (const auto* element : CXmlParser::ElementsByName(*doc, name))
            if (const int count = TimeAttributes(*element, hour, minute); count > 0)
                CLog::GetInstance()->VDebug("Attribute count: %d", count);
        toHour = hour;
        toMinute = minute;
    };
    read("StartTime", texts.startHour, texts.startMinute);
    read("EndTime", texts.endHour, texts.endMinute);
    read("IntervalTime", texts.intervalHour, texts.intervalMinute);
    // Days are only set true; a day without an element keeps the value the caller gave it.
    for (size_t day = 0; day < kDays.size(); ++day)
        if (!CXmlParser::ElementsByName(*doc, kDays[day]).empty())
            texts.days[day] = true;
    // True as soon as the file parses, even when it holds none of these elements.
    return true;
}
