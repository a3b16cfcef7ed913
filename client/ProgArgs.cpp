/*
 * Applies the client's command-line options to a configuration. The constructor reads the stored
 * configuration first, then passes each argument, together with the argument after it, to Apply.
 * Apply either hands a text to a setter through the option table, changes one setting directly, or
 * acts at once through a crypto object or a queue put. "-?" and "-exit" end the program from
 * inside the walk.
 */
#include "client/ProgArgs.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/EndProgram.h"
#include "common/Logger.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every log line in this file goes through the program log object.
CProgramLog& Log() {
    return ProgramLog();
}

// Options that take a text and hand it to one setter of the model.
struct TextOption {
    // Compared exactly: "-DF" matches no entry.
    const char* name;
    void (CKavrenConfig::*set)(const std::string&);
};

// Searched in order and the first name that matches wins. "-hl7ack" and "-hq" both set the HL7
// acknowledgement queue. Each setter gets the text that follows the option, unchanged.
const TextOption kTextOptions[] = {
    {"-df", &CKavrenConfig::setResultsFolder},   {"-bf", &CKavrenConfig::setBackupFolder},
    {"-di", &CKavrenConfig::setDiResultsFolder}, {"-dq", &CKavrenConfig::setDataQueue},
    {"-cq", &CKavrenConfig::setCmdQueue},        {"-pq", &CKavrenConfig::setPlainQueue},
    {"-aq", &CKavrenConfig::setAuthQueue},       {"-sq", &CKavrenConfig::setServerCmdQueue},
    {"-hl7ack", &CKavrenConfig::setHL7AckQueue}, {"-hq", &CKavrenConfig::setHL7AckQueue},
    {"-oq", &CKavrenConfig::setHL7OrmQueue},     {"-p", &CKavrenConfig::setPassPhrase},
    {"-pitack", &CKavrenConfig::setPitAckState},
};

// What the log shows in place of a pass phrase.
const char* const kMasked = "********";

// Printed one entry per line, each followed by a newline, so the empty entries give blank lines
// before and after the text.
const char* const kUsage[] = {
    "",
    "Kavren v2.9 Usage: ",
    "Configure Queues:",
    "",
    "     -dq     <data_queue_name>",
    "     -cq     <command_queue_name>",
    "     -pq     <plain_queue_name>",
    "     -sq     <server_queue_name>",
    "     -aq     <auth_queue_name>",
    "     -hq     <hl7_ack_queue_name>",
    "     -oq     <hl7 order queue_name>",
    "     -pitack <Y/y/N/n/yes/no/YES/NO>",
    "",
    "File Paths:",
    "",
    "     -bf     <path_to_back_results_files>",
    "     -df     <path_where_PMS_finds_results>",
    "     -of     <path_where_other_result_files_go>",
    "     -cp     <path_for_copies_of_results_files>",
    "     -cc1        Clears Copy Path 1 (use 2,3,4 for others)",
    "     -di     <path_to_diag_img_results_files>",
    "",
    "     -host <DNS Name>     (use -clearhost to clear entry)",
    "",
    "Encryption:",
    "",
    "     -skr <Name> Remove Server PubKey by Name *BE CAREFULL*",
    "     -kr <Name>  Remove key with Name = to <key Name> and clear passphrase *BE CAREFULL*",
    "     -ke <ID>    Extract key with key ID = to <ID> to security folder.",
    "     -kd         Dump key details to screen",
    "",
    "     -bd <num>   Number of days to keep backups",
    "Misc:",
    "",
    "     -newsst     Force new system tray tool into ..\\upgrade folder",
    "     -dump       Dump config to screen",
    "     -wr_config  Force a write of the config file now!",
    "     -delay      Delay n seconds after downloading (0-59)",
    "     -exit       Exit before connecting.",
    "",
};

} // namespace

CProgArgs::CProgArgs(int argc, const char* const argv[])
    : CProgArgs(argc, argv, *CConfiguration::GetInstance()) {}

CProgArgs::CProgArgs(int argc, const char* const argv[], CConfiguration& config)
    : m_config(config) {
    Log().WriteObject("CProgArgs");
    // The stored values are read before any option is applied, so options change file values
    // rather than being overwritten by them.
    m_config.read();
    // The walk starts at argv[0], so the program name also goes through Apply.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg == "-?")
            Usage();
        // The argument after "-p" is a pass phrase: the log never shows it.
        const bool secret = i > 0 && argv[i - 1] && std::strcmp(argv[i - 1], "-p") == 0;
        Log().WriteVinfo("Arg Process: %s", secret ? kMasked : arg.c_str());
        // With "-df C:\res", "-df" sets the folder to "C:\res" on this pass. On the next pass
        // "C:\res" is itself the argument, matches no option and changes nothing.
        Apply(arg, i + 1 < argc ? argv[i + 1] : nullptr);
    }
}

CProgArgs::~CProgArgs() {
    Log().WriteObject("~CProgArgs");
}

int CProgArgs::ReadDecimal(const std::string& text) {
    // strtol rather than atoi: a number too large for an int is clamped, not
    // undefined.
    errno = 0;
    // Digits are read from the start and reading stops at the first other character: "12abc" gives
    // 12, and "abc" gives 0. A value beyond the range of long is clamped by strtol itself; a value
    // that fits in long but not in int is clamped below. For example, "99999999999" becomes
    // INT_MAX where long is 64 bits.
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

std::string CProgArgs::UsageText() {
    std::string text;
    for (const char* line : kUsage)
        text += std::string(line) + "\n";
    return text;
}

void CProgArgs::Usage() {
    // The text goes to stdout, not to the log.
    std::fputs(UsageText().c_str(), stdout);
    EndProgram(0);
}

void CProgArgs::ExitNow() {
    // The configuration is saved before the logger is closed and the program ends, because
    // EndProgram does not return.
    m_config.write();
    Log().WriteInfo(std::string(" -exit specified on command line"));
    CLogger::GetInstance()->Close();
    EndProgram(0);
}

void CProgArgs::Apply(const std::string& arg, const char* value) {
    CConfiguration& c = m_config;
    // The value is not consumed: the walk looks at it as an argument of its
    // own next, so an option that needs one acts only when one follows.
    const bool has = value != nullptr;
    const std::string v = has ? value : "";

    for (const TextOption& o : kTextOptions) {
        if (arg == o.name) {
            if (has)
                (c.*o.set)(v);
            return;
        }
    }

    // "-cp" means copy folder 1. For the numbered forms the digit after "-cp" picks the folder:
    // "-cp3" → '3' − '0' = 3.
    if (arg == "-cp" || arg == "-cp1" || arg == "-cp2" || arg == "-cp3" || arg == "-cp4") {
        if (has)
            c.setCopy2Folder(arg == "-cp" ? 1 : arg[3] - '0', v);
    } else if (arg == "-cc1" || arg == "-cc2" || arg == "-cc3" || arg == "-cc4") {
        // Clears the copy folder picked by the digit: "-cc2" empties folder 2. No value is needed.
        c.setCopy2Folder(arg[3] - '0', "");
    } else if (arg == "-dump") {
        c.dump();
    } else if (arg == "-exit") {
        ExitNow();
    } else if (arg == "-debug") {
        if (has)
            c.setDebugOptions(ReadDecimal(v));
    } else if (arg == "-nodebug") {
        c.clearDebugOptions();
    } else if (arg == "-clearhost") {
        c.setIP("");
    } else if (arg == "-skr") {
        Log().WriteVinfo(std::string("Revoke Server Key"));
        if (has)
            RevokeServerKey(v);
    } else if (arg == "-kr") {
        Log().WriteVinfo(std::string("Process: -kr"));
        if (has)
            RemoveSiteKey(v);
    } else if (arg == "-kd") {
        DumpKeys();
    } else if (arg == "-ke") {
        if (has)
            ExtractKey(v);
    } else if (arg == "-bd") {
        if (has)
            c.setDaysTillPurge(ReadDecimal(v));
    } else if (arg == "-ping") {
        SendPing();
    } else if (arg == "-mode") {
        // Accepted for older starters; changes nothing.
    } else if (arg == "-host") {
        // As the last argument there is no host to show: the brackets stay empty.
        Log().WriteVinfo("Set New MQM Host [%s]", v);
        if (has)
            c.setIP(v);
    } else if (arg == "-newsst") {
        RequestNewTrayTool();
    } else if (arg == "-delay") {
        // As the last argument there is nothing to read: no change.
        if (!has)
            return;
        const int n = ReadDecimal(v);
        // Only values below 60 are stored; 60 and above are logged as out of range and the delay
        // stays as it was.
        if (n < 60) {
            c.setDelayWait(n);
            Log().WriteVinfo("New Wait Delay [%s]", v);
        } else {
            Log().WriteVinfo("New Wait Delay [%s] out of range", v);
        }
    } else if (arg == "-wr_config") {
        c.write();
    }
}

void CProgArgs::RevokeServerKey(const std::string& keyName) {
    {
        // The crypto object is scoped to this block, so it is destroyed before the stored server
        // key ID is cleared.
        CCrypto crypto;
        crypto.RemoveKey(keyName.c_str());
    }
    m_config.setServerPubKeyID("");
}

void CProgArgs::RemoveSiteKey(const std::string& keyName) {
    {
        CCrypto crypto;
        crypto.RemoveKey(keyName.c_str());
    }
    // The site key's pass phrase is cleared together with the key.
    m_config.setPassPhrase("");
}

void CProgArgs::DumpKeys() {
    CCrypto crypto;
    crypto.dump();
}

void CProgArgs::ExtractKey(const std::string& keyId) {
    CCrypto crypto;
    crypto.Extract2Disk(keyId.c_str());
}

void CProgArgs::SendPing() {
    CMQSupport queue;
    const std::string site = m_config.getPlainQueue();
    // The ping names the site's plain queue and is put on that same queue.
    const std::string message = CClientXML().msgPing(site);
    Log().WriteVinfo(std::string("Sending Ping Request."));
    queue.String2Queue(site, message);
}

void CProgArgs::RequestNewTrayTool() {
    CMQSupport queue;
    // The request names the site's plain queue but is put on the site's command queue.
    const std::string message = CClientXML().msgFileUpgrade(m_config.getPlainQueue());
    Log().WriteVinfo(std::string("Sending Req. for New SST."));
    queue.String2Queue(m_config.getCmdQueue(), message);
}
