#include "client/AckOutbox.h"

#include "client/WorkFolder.h"

#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/FaultHooks.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kHeader = "KAVREN ACKS 1\n";
constexpr const char* kExtension = ".acks";
// A note holds a few hundred short messages at most; anything larger is
// not one of ours.
constexpr size_t kMaxNote = 64u << 20;

bool IsNote(std::string_view name) {
    return name.size() > 5 && name.substr(name.size() - 5) == kExtension && name[0] != '.';
}

std::string PathOf(const std::string& name) {
    return CAckOutbox::Folder() + "\\" + name;
}

// One line of the note from `at`, without its end; false at the end.
bool Line(const std::string& text, size_t& at, std::string& line) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

std::vector<std::string> Fields(const std::string& line, size_t count) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() + 1 < count) {
        const size_t tab = line.find('\t', at);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    fields.push_back(line.substr(at)); // the last field may hold anything but a line end
    return fields;
}

} // namespace

CAckOutbox& CAckOutbox::Instance() {
    static CAckOutbox outbox;
    return outbox;
}

std::string CAckOutbox::Folder() {
    return GetDataPath("\\path\\outbox");
}

std::vector<std::string> CAckOutbox::Notes() {
    std::vector<std::string> names;
    for (const kv::fs::DirName& e : kv::fs::ListNames(Folder(), IsNote))
        if (!e.directory)
            names.push_back(e.name);
    // The names are numbers of one width: their order is the order written.
    std::sort(names.begin(), names.end());
    return names;
}

// Lines: the header; "result\t<digest>" for a result all of whose
// acknowledgements were taken; "ack\t<digest>\t<length>\t<queue>" followed
// by the message's bytes and a line end, for each one that was not.
std::string CAckOutbox::Text(const Note& note) {
    std::string text = kHeader;
    for (const std::string& digest : note.results)
        text += "result\t" + digest + "\n";
    for (const CKeptAck& ack : note.acks)
        text += "ack\t" + (ack.result.empty() ? std::string("-") : ack.result) + "\t" +
                std::to_string(ack.text.size()) + "\t" + ack.queue + "\n" + ack.text + "\n";
    return text;
}

bool CAckOutbox::Read(const std::string& path, Note& note) {
    std::string text;
    if (!kv::fs::ReadFileNoFollow(path, text, kMaxNote) || text.rfind(kHeader, 0) != 0)
        return false;
    size_t at = std::string(kHeader).size();
    std::string line;
    while (at < text.size()) {
        if (!Line(text, at, line))
            return false;
        const std::vector<std::string> f = Fields(line, 4);
        if (f.size() == 2 && f[0] == "result") {
            note.results.push_back(f[1]);
            continue;
        }
        if (f.size() != 4 || f[0] != "ack" || f[3].empty())
            return false;
        char* end = nullptr;
        const unsigned long long length = std::strtoull(f[2].c_str(), &end, 10);
        if (f[2].empty() || *end != '\0' || length > text.size() - at ||
            text.size() - at - length < 1 || text[at + length] != '\n')
            return false;
        note.acks.push_back(CKeptAck{f[1] == "-" ? std::string() : f[1], f[3],
                                     text.substr(at, static_cast<size_t>(length))});
        at += static_cast<size_t>(length) + 1;
    }
    return true;
}

void CAckOutbox::SetAside(const std::string& path) {
    const std::string kept = CWorkFolder::KeepAside(path);
    ReportError("Acknowledgements [" + path + "] cannot be read - " +
                (kept.empty() ? std::string("left where they are") : "kept as [" + kept + "]"));
}

void CAckOutbox::SendKept() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("SendKept()");
    // A connection of its own, made for the first note: the message
    // descriptor is the one the acknowledgement had when first put.
    std::unique_ptr<CMQSupport> connection;
    for (const std::string& name : Notes()) {
        const std::string path = PathOf(name);
        Note note;
        if (!Read(path, note)) {
            SetAside(path);
            continue;
        }
        m_filed.insert(note.results.begin(), note.results.end());
        Note left{note.results, {}};
        bool sent = false;
        for (const CKeptAck& ack : note.acks) {
            if (!ack.result.empty())
                m_filed.insert(ack.result);
            if (Holds(ack.queue)) {
                left.acks.push_back(ack);
                continue;
            }
            if (!connection)
                connection = std::make_unique<CMQSupport>();
            if (connection->String2Queue(ack.queue, ack.text)) {
                sent = true;
                log.WriteVinfo("Kept acknowledgement sent to [%s]", ack.queue);
                kv::fs::FaultPoint("ack-sent"); // confirmed, still in the note
                continue;
            }
            Hold(ack.queue);
            left.acks.push_back(ack);
        }
        if (left.acks.empty()) {
            // Its results are known to this run; those that come again are
            // not filed again.
            kv::fs::DeleteFile(path);
        } else if (sent) {
            if (const kv::fs::Result r = kv::fs::WriteFileSafely(path, Text(left)); !r)
                log.WriteError("Cannot note the acknowledgements sent [%s] - %s", path, r.text);
        }
    }
}

std::string CAckOutbox::Keep(const std::vector<std::string>& results,
                             const std::vector<CKeptAck>& acks) {
    const std::vector<std::string> names = Notes();
    const unsigned long long last =
        names.empty() ? 0 : std::strtoull(names.back().c_str(), nullptr, 10);
    char name[32];
    std::snprintf(name, sizeof name, "%012llu%s", last + 1, kExtension);
    const std::string path = PathOf(name);
    if (const kv::fs::Result r = kv::fs::WriteFileSafely(path, Text(Note{results, acks}), false);
        !r) {
        ProgramLog().WriteError("Cannot keep acknowledgements in [%s] - %s", path, r.text);
        return {};
    }
    return path;
}

void CAckOutbox::Discard(const std::string& note) {
    if (!note.empty())
        kv::fs::DeleteFile(note);
}

bool CAckOutbox::FiledBefore(const std::string& digest) const {
    if (digest.empty())
        return false;
    if (m_filed.count(digest) != 0)
        return true;
    for (const std::string& name : Notes()) {
        Note note;
        if (!Read(PathOf(name), note))
            continue;
        if (std::find(note.results.begin(), note.results.end(), digest) != note.results.end())
            return true;
        for (const CKeptAck& ack : note.acks)
            if (ack.result == digest)
                return true;
    }
    return false;
}

size_t CAckOutbox::Waiting() const {
    size_t waiting = 0;
    for (const std::string& name : Notes()) {
        Note note;
        if (Read(PathOf(name), note))
            waiting += note.acks.size();
    }
    return waiting;
}

void CAckOutbox::ReportWaiting() const {
    const size_t waiting = Waiting();
    if (waiting == 0)
        return;
    ReportWarning("[" + std::to_string(waiting) + "] acknowledgements waiting for the broker");
}
