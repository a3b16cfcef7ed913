#pragma once
// What a batch file's runner could not do (a program not found or refused,
// a statement it does not know), for the starter that waits for the batch
// and wants to log why a run did not happen. The batch's own console lines
// go where they always went; the runner also appends its error lines to a
// private file that this object makes and removes.
//
//   kv::process::CBatchErrors errors;
//   errors.Attach(info);          // before the start
//   ... start, wait ...
//   if (std::string why = errors.Text(); !why.empty()) log(why);

#include "platform/process/Process.h"

#include <string>
#include <string_view>

namespace kv::process {

class CBatchErrors {
public:
    CBatchErrors();
    ~CBatchErrors();
    CBatchErrors(const CBatchErrors&) = delete;
    CBatchErrors& operator=(const CBatchErrors&) = delete;

    // Has the batch started with `info` report its errors here. Without a
    // file (no temporary folder) nothing is attached and Text() stays empty.
    void Attach(StartInfo& info) const;
    // The error lines the runner wrote so far as one text: one message
    // after the other joined by " - " ("Program file [..] refused: not
    // executable - Access is denied."), a message the runner wrapped after
    // a comma or colon joined by a blank, and without the lead-in "ERROR - ".
    std::string Text() const;

    static constexpr std::string_view kSeparator = " - ";
    static constexpr std::string_view kErrorLeadIn = "ERROR - ";

    // The variable through which the runner learns where to write.
    static constexpr const char* kVariable = "KAVREN_BATCH_ERRORS";

private:
    std::string m_path; // empty when none could be made
};

} // namespace kv::process
