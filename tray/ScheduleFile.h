#pragma once
// The weekly run times of the client, c:\xav\config\schedule.xml: the one
// writer that both schedule dialogs (the tray program's and the editor's
// page) use, so that the same settings give the same bytes, and the parse
// that every reader of the file shares.
//
// The file, ASCII with CR LF line ends:
//   <?xml version="1.0" ?>
//   <Xav>
//   <Parameters>
//   <TAB><StartTime hour="6" minute="0" />          dialog settings only
//   <TAB><EndTime hour="18" minute="0" />            (end is exclusive)
//   <TAB><IntervalTime hour="0" minute="30" />
//   </Parameters>
//   <Scheduler>
//   <Monday hour="6" minute="0" />                   one line per ticked day,
//   <Friday hour="6" minute="0" />                   grouped by time
//   ...
//   </Scheduler>
//   </Xav>
// Readers find elements by name anywhere in the document. An `EveryDay`
// element (no writer makes one) counts for every weekday.

#include "common/XmlParser.h"
#include "platform/fs/Files.h"

#include <array>
#include <string>
#include <string_view>

class CScheduleFile {
public:
    // Where every program finds the file.
    static constexpr const char* kPath = "c:\\xav\\config\\schedule.xml";

    // Day order of the file and of the dialogs' check boxes: Monday first.
    static constexpr std::array<const char*, 7> kDays = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

    // A day's minutes: no day has more run times than this.
    static constexpr int kMinutesPerDay = 1440;

    // What a dialog holds: times as minutes since midnight, the ticked days
    // in kDays order.
    struct Settings {
        int start = 0;
        int end = 0;      // exclusive
        int interval = 0; // the dialogs refuse 0; a step below 1 gives no run times here
        std::array<bool, 7> days{};
    };

    // The file's bytes for these settings. The settings are written as
    // given; run times only for the steps that fall within the day
    // (00:00 to 23:59), so whatever was typed, a day gets at most 1,440 of
    // them and the file stays small.
    static std::string Compose(const Settings& settings);
    // Writes the file whole or not at all, so that a reader polling it
    // never takes in half a schedule; on failure the old file stays.
    static kv::fs::Result Write(std::string_view suitePath, const Settings& settings);

    // Parses the file the way every reader does. A failure is told on the
    // standard output (never the program log), see ReportFailure, and gives
    // a null document.
    static CXmlParser::DocumentPtr Parse(std::string_view suitePath);
    // The standard output's lines for a parse that failed, by its kind: a
    // failure while the tree was built gives "ERROR - Exception msg" with
    // the reason and "Exception during DOM XML processing - "; one while the
    // tree was taken from the parser "Exception during DOM XML assignment - "
    // with the reason; any other "Exception during XML processing - " with
    // the reason.
    static void ReportFailure(const CXmlParser::DomResult& failed);

    // The dialogs' view of a file: the attribute texts of StartTime,
    // EndTime and IntervalTime as written (not reformatted), and which days
    // occur at least once.
    struct Texts {
        std::string startHour, startMinute;
        std::string endHour, endMinute;
        std::string intervalHour, intervalMinute;
        std::array<bool, 7> days{}; // kDays order
    };
    // False, `texts` untouched, when the file cannot be parsed. A missing
    // time element takes over the texts of the one read before it (empty
    // when StartTime is missing); "hour" and "minute" are matched without
    // regard to case. Ticks days only, never clears one. Each time element
    // with attributes notes their count in the program log.
    static bool ReadTexts(std::string_view suitePath, Texts& texts);

    // "hour" and "minute" attribute texts of one element, matched without
    // regard to case, a later attribute replacing an earlier one; texts not
    // present are left as they were. Returns the attribute count.
    static int TimeAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element, std::string& hour,
                              std::string& minute);
    // A leading decimal number as the C library's atoi reads it (blanks,
    // a sign, digits; 0 for anything else), kept within 32 bits.
    static int LeadingNumber(std::string_view text);
};
