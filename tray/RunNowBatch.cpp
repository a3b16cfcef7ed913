#include "tray/RunNowBatch.h"

#include "common/DataFile.h"
#include "common/KavrenConfig.h"
#include "common/RandomPort.h"
#include "common/SuiteSettings.h"
#include "tray/Log.h"

#include <algorithm>
#include <cctype>

namespace {

std::string ConnectionLine(const std::string& host, int port) {
    return "set MQSERVER=remote.access/TCP/" + host + "(" + std::to_string(port) + ")\r\n";
}

} // namespace

std::string CRunNowBatch::Compose(const std::string& primaryHost, const std::string& secondaryHost,
                                  int port) {
    std::string text = "@echo off\r\nset PATH=c:\\xav\\bin;%PATH%\r\n";
    text += ConnectionLine(primaryHost.empty() ? DefaultServerHost() : primaryHost, port);
    text += "c:\\xav\\bin\\Kavren\r\n";
    if (!secondaryHost.empty()) {
        text += ConnectionLine(secondaryHost, port);
        text += "c:\\xav\\bin\\Kavren\r\n";
    }
    return text;
}

bool CRunNowBatch::IsPlainHost(const std::string& host) {
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ':';
    });
}

bool CRunNowBatch::Write(const CKavrenConfig& config) {
    CDataFile file(kFolder, "RunNow.bat");
    file.DeleteFileOnly();
    const std::string primary = config.getIP(), secondary = config.getIP2();
    for (const std::string* host : {&primary, &secondary})
        if (!IsPlainHost(*host)) {
            // Not quoted back: the text itself may hold line breaks.
            CLog::GetInstance()->Error(
                "ERROR - A configured host is not a host name, no batch file");
            return false;
        }
    const std::string text = Compose(primary, secondary, RandomPort(kLowPort, kHighPort));
    if (file.WriteData(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<uint32_t>(text.size())))
        return true;
    // Half a batch file must not run.
    file.DeleteFileOnly();
    return false;
}

std::string CRunNowBatch::DefaultServerHost() {
    return SuiteSetting("DefaultServerHost", "localhost");
}
