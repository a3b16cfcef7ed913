#include "client/RemoteUpgrade.h"

#include "common/Configuration.h"
#include "common/Crypto.h"
#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"
#include "common/SuiteSettings.h"
#include "common/XmlParser.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/process/ProgramFile.h"

#include <algorithm>
#include <cctype>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const char* UpgradeFolder() {
    return GetDataPath("\\upgrade");
}

std::string Folded(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::unique_ptr<CTask> MakeRemoteUpgrade() {
    return std::make_unique<CRemoteUpgrade>();
}

CRemoteUpgrade::CRemoteUpgrade() {
    ProgramLog().WriteObject("CRemoteUpgrade()");
}

CRemoteUpgrade::~CRemoteUpgrade() {
    ProgramLog().WriteObject("~CRemoteUpgrade()");
}

std::string CRemoteUpgrade::DistributionQueuePrefix() {
    return SuiteSetting("UpgradeQueuePrefix", "dnv_sw_");
}

bool CRemoteUpgrade::IsKeyFileName(const std::string& name) {
    if (!IsPlainName(name) || name[0] == '.')
        return false;
    // Rings (pubring.pgp, secring.pgp and any other ring file) and the
    // site's exported keys (<key id>.key) live beside the key files.
    const std::string folded = Folded(name);
    for (const char* kept : {".pgp", ".pkr", ".skr", ".gpg", ".kbx", ".key", ".tmp"})
        if (EndsWith(folded, kept))
            return false;
    return true;
}

bool CRemoteUpgrade::IsDistributionQueue(const std::string& queue) {
    const std::string prefix = DistributionQueuePrefix();
    return queue.size() > prefix.size() && queue.compare(0, prefix.size(), prefix) == 0;
}

void CRemoteUpgrade::ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element) {
    ProgramLog().WriteFunc("ExtractAttributes()");
    for (const auto& [name, value] : LoggedAttributes(element, "Name: %s   Value: %s")) {
        if (SameName(name, "queue"))
            m_queue = value;
        else if (SameName(name, "method"))
            m_method = value;
        else if (SameName(name, "web_upgrade") && value == "true")
            m_webUpgrade = 1;
    }
}

void CRemoteUpgrade::Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("CRemoteUpgrade() - EXEC");
    const auto elements = CXmlParser::ElementsByName(document, "FileUpgrade");
    CConfiguration::GetInstance()->read();
    int pass = 0;
    for (const auto* element : elements) {
        log.WriteVinfo("Attribute Processing Loop - pass <%d>", pass++);
        ExtractAttributes(*element);
        CDataFile file(UpgradeFolder(), "");
        RetrieveFile(m_queue, file);
    }

    if (m_webUpgrade) {
        const std::string marker = std::string(UpgradeFolder()) + "\\do_upgrade";
        if (const kv::fs::Result r = kv::fs::WriteFileSafely(marker, "placeholder"); !r)
            log.WriteError("Cannot write [%s]: %s", marker, r.text);
        return;
    }
    if (IsDLLPresent()) {
        log.WriteVinfo("DLL Present - attempt move.");
        MoveFiles("dll");
    } else {
        log.WriteVinfo("No DLLs present after file download.");
    }
    if (IsEXEPresent()) {
        log.WriteVinfo("EXE Present - attempt move.");
        MoveFiles("exe");
    } else {
        log.WriteVinfo("No EXEs present after file download.");
    }
}

void CRemoteUpgrade::RetrieveFile(const std::string& queue, CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("RetrieveFile()");
    if (!IsDistributionQueue(queue)) {
        log.WriteError("Queue [%s] is no distribution queue - upgrade refused", queue);
        return;
    }
    CMQSupport mq;
    log.WriteVinfo("Upgrade requested from queue [%s]", queue);
    unsigned char* raw = nullptr;
    uint32_t length = 0;
    mq.BrowseQueue(queue, &raw, &length);
    MessageBuffer data(raw);
    if (length == 0 || !data) {
        log.WriteVinfo("WARNING - Requested file is not available?");
        return;
    }
    const std::string identity = mq.getAppID();
    const std::string name = identity.empty() ? "_unknown_.xxx" : identity;
    if (!IsPlainName(name)) {
        log.WriteError("File name [%s] is not a plain name - not written", identity);
        return;
    }
    file.setFileName(name);
    const kv::fs::Result written = kv::fs::WriteFileSafely(
        file.getPathFile(), std::string_view(reinterpret_cast<const char*>(data.get()), length));
    if (written) {
        NoteFetched(name);
        log.WriteVinfo("File written to [%s]", file.getPathFile());
    } else {
        log.WriteError("Cannot write [%s]: %s", file.getPathFile(), written.text);
    }
}

void CRemoteUpgrade::NoteFetched(const std::string& name) {
    m_fetched.insert(Folded(name));
}

bool CRemoteUpgrade::WasFetched(const std::string& name) const {
    return m_fetched.count(Folded(name)) > 0;
}

bool CRemoteUpgrade::IsPresent(const char* pattern) {
    kv::fs::SetCurrentDirectory(UpgradeFolder());
    for (const kv::fs::DirEntry& entry :
         kv::fs::FindFiles(std::string(UpgradeFolder()) + "\\" + pattern)) {
        if (!entry.directory)
            return true;
    }
    return false;
}

bool CRemoteUpgrade::IsDLLPresent() {
    return IsPresent("*.dll");
}

bool CRemoteUpgrade::IsEXEPresent() {
    return IsPresent("*.exe");
}

void CRemoteUpgrade::MoveFiles(const std::string& extension) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("MoveFiles()");
    std::vector<kv::fs::DirEntry> found =
        kv::fs::FindFiles(std::string(UpgradeFolder()) + "\\*." + extension);
    std::erase_if(found, [](const kv::fs::DirEntry& e) { return e.directory; });
    if (found.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return;
    }
    const char* targetFolder = GetDataPath(extension == "exe" ? "\\bin" : "\\bin\\dll");
    for (const kv::fs::DirEntry& entry : found) {
        CDataFile target(targetFolder, entry.name);
        CDataFile source(UpgradeFolder(), entry.name);
        // Program files come only from the distribution queue, fetched by
        // this task: whatever else lies in the upgrade folder is not ours to
        // install.
        if (!WasFetched(entry.name)) {
            log.WriteInfo("WARNING - [%s] was not fetched by this upgrade - not installed",
                          entry.name);
            continue;
        }
        log.WriteVinfo("Attempt move of [%s]", entry.name);
        // Only what is new to the program folders; replacements wait for
        // the scheduler service, which swaps running programs safely.
        if (target.IsPresent())
            continue;
        // The upgrade copy goes only once the installed one is complete; a
        // link in the upgrade folder is not followed, and a file that
        // appeared meanwhile in the program folder is not replaced. A
        // program is installed runnable, as the install leaves the suite's
        // own: the services the laboratory installs run it (as the suite's
        // account), and nobody but that account may change it.
        std::string bytes;
        kv::fs::Result r = kv::fs::ReadFileNoFollow(source.getPathFile(), bytes);
        if (r)
            r = kv::fs::WriteFileSafely(target.getPathFile(), bytes, false,
                                        extension == "exe" ? kv::process::kProgramFileMode
                                                           : kv::fs::kSharedFileMode);
        if (r)
            source.DeleteFile();
        else
            log.WriteError("Cannot install [%s]: %s", target.getPathFile(), r.text);
    }
}

void CRemoteUpgrade::RemovePubKey() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("RemovePubKey()");
    const std::string id = CConfiguration::GetInstance()->getServerPubKeyID();
    if (!id.empty())
        log.WriteVinfo("Key ID [%s]", id);
    else
        log.WriteInfo("WARNING - No key ID yet specified for server!");
}

void CRemoteUpgrade::RetrievePubKey() {
    ProgramLog().WriteFunc("RetrievePubKey(default)");
    RetrievePubKey("mq_server_key");
}

void CRemoteUpgrade::RetrievePubKey(const std::string& queue) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("RetrievePubKey(queue)");
    log.WriteVinfo("Queue [%s]", queue);
    if (queue.empty()) {
        log.WriteVinfo("ERROR - Queue not specified");
        return;
    }
    // The queue name comes from a command and names the key file: it must
    // not lead out of the security folder, nor name the key rings or
    // another file that lives there.
    if (!IsKeyFileName(queue)) {
        log.WriteError("Queue [%s] cannot name a key file", queue);
        return;
    }
    CMQSupport mq;
    CDataFile keyFile(GetDataPath("\\security"), queue);
    unsigned char* raw = nullptr;
    uint32_t length = 0;
    mq.BrowseQueue(queue, &raw, &length);
    MessageBuffer key(raw);
    // A key file is written whole under a temporary name and renamed, so a
    // link planted at its name is replaced, not written through.
    kv::fs::Result stored;
    if (key && length > 0)
        stored = kv::fs::WriteFileSafely(keyFile.getPathFile(),
                                         std::string_view(reinterpret_cast<const char*>(key.get()), length),
                                         true, kv::fs::kSecretFileMode);
    if (!key || length == 0 || !stored) {
        log.WriteInfo("ERROR - File collect failed from Queue");
        return;
    }
    log.WriteVinfo("File collected from Queue");
    log.WriteVinfo("Length [%l]", keyFile.getFileSize());
    CCrypto* crypto = CCrypto::GetInstance();
    // A message that holds no single key, or a key the rings did not take,
    // leaves the server key id as it was (the details of an earlier key
    // would otherwise be stored).
    if (!crypto->KeyDetails(key.get(), length)) {
        log.WriteError("No server key in [%s]", keyFile.getPathFile());
        return;
    }
    log.WriteVinfo("Key name [%s]  Key ID [%s]", std::string(crypto->getImportedKeyName()),
                   std::string(crypto->getImportedKeyID()));
    if (crypto->AddKey(key.get(), length))
        CConfiguration::GetInstance()->setServerPubKeyID(crypto->getImportedKeyID());
    crypto->LogKeys();
}
