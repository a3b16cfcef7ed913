#include "client/AckOutbox.h"

#include "client/CommandFileOrigin.h"
#include "client/WorkFolder.h"

#include "common/InstallRoot.h"
#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/FaultHooks.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "platform/mq/Channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Version 1 noted no connection and no files to place.
constexpr const char* kHeader = "KAVREN ACKS 2\n";
constexpr const char* kHeaderBefore = "KAVREN ACKS 1\n";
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

std::string CAckOutbox::Connection() {
    kv::mq::CChannel channel;
    std::string host;
    std::uint16_t port = 0;
    if (!kv::mq::CChannel::fromEnvironment(channel).ok() || !channel.endpoint(host, port).ok())
        return {};
    return channel.channelName() + "/TCP/" + host + "(" + std::to_string(port) + ")";
}

std::vector<std::string> CAckOutbox::Notes(bool suitesOnly) {
    std::vector<std::string> names;
    for (const kv::fs::DirName& e : kv::fs::ListNames(Folder(), IsNote))
        if (!e.directory &&
            (!suitesOnly || Origin(PathOf(e.name)) == CCommandFileOrigin::Origin::Suite))
            names.push_back(e.name);
    // The names are numbers of one width: their order is the order written.
    std::sort(names.begin(), names.end());
    return names;
}

// Lines: the header; "connection\t<connection>"; "result\t<digest>" for a
// result all of whose acknowledgements were taken; "place\t<work
// path>\t<final path>" for each file still to be named;
// "ack\t<digest>\t<length>\t<queue>" followed by the message's bytes and a
// line end, for each acknowledgement that was not taken.
std::string CAckOutbox::Text(const Note& note) {
    std::string text = kHeader;
    if (!note.connection.empty())
        text += "connection\t" + note.connection + "\n";
    for (const std::string& digest : note.results)
        text += "result\t" + digest + "\n";
    for (const CPlacement& place : note.places)
        text += "place\t" + place.work + "\t" + place.final + "\n";
    for (const CKeptAck& ack : note.acks)
        text += "ack\t" + (ack.result.empty() ? std::string("-") : ack.result) + "\t" +
                std::to_string(ack.text.size()) + "\t" + ack.queue + "\n" + ack.text + "\n";
    return text;
}

bool CAckOutbox::Read(const std::string& path, Note& note) {
    std::string text;
    if (!kv::fs::ReadFileNoFollow(path, text, kMaxNote))
        return false;
    const std::string header = text.rfind(kHeader, 0) == 0         ? kHeader
                               : text.rfind(kHeaderBefore, 0) == 0 ? kHeaderBefore
                                                                   : "";
    if (header.empty())
        return false;
    size_t at = header.size();
    std::string line;
    while (at < text.size()) {
        if (!Line(text, at, line))
            return false;
        const std::vector<std::string> f = Fields(line, 4);
        if (f.size() == 2 && f[0] == "result") {
            note.results.push_back(f[1]);
            continue;
        }
        if (f.size() == 2 && f[0] == "connection") {
            note.connection = f[1];
            continue;
        }
        if (f.size() == 3 && f[0] == "place" && !f[1].empty() && !f[2].empty()) {
            note.places.push_back(CPlacement{f[1], f[2]});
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

CCommandFileOrigin::Origin CAckOutbox::Origin(const std::string& path) {
    // Notes were the group's to write before only the account ran the
    // client; those an earlier version kept still go.
    return CCommandFileOrigin::Of(path, false);
}

void CAckOutbox::RefuseOthersNotes() {
    for (const std::string& name : Notes(false)) {
        const std::string path = PathOf(name);
        switch (Origin(path)) {
        case CCommandFileOrigin::Origin::Suite:
            break;
        case CCommandFileOrigin::Origin::Foreign: {
            const std::string kept = CWorkFolder::KeepAside(path);
            ReportError(
                "Acknowledgements [" + path + "] were not written by the suite - " +
                (kept.empty() ? std::string("left where they are") : "kept as [" + kept + "]"));
            break;
        }
        case CCommandFileOrigin::Origin::Altered:
            ReportError("Acknowledgements [" + path +
                        "] have a second name, which another account may have given them - "
                        "left for an administrator");
            break;
        }
    }
}

std::vector<std::string> CAckOutbox::FinishPlacing() {
    RefuseOthersNotes();
    std::vector<std::string> waiting;
    for (const std::string& name : Notes()) {
        Note note;
        if (!Read(PathOf(name), note))
            continue; // cut short before its flush: its results are still queued
        for (const CPlacement& place : note.places) {
            if (!kv::fs::Exists(place.work))
                continue; // placed before the run ended
            if (CPendingPlaces::Place({place})) {
                ProgramLog().WriteInfo("Result file [%s] placed as noted by an earlier run",
                                       place.final);
            } else {
                waiting.push_back(place.work);
            }
        }
    }
    return waiting;
}

void CAckOutbox::SendKept() {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("SendKept()");
    const std::string connection = Connection();
    // A connection of its own, made for the first note: the message
    // descriptor is the one the acknowledgement had when first put.
    std::unique_ptr<CMQSupport> queue;
    for (const std::string& name : Notes()) {
        const std::string path = PathOf(name);
        Note note;
        if (!Read(path, note)) {
            SetAside(path);
            continue;
        }
        // Another laboratory's broker refused these: they wait for a run
        // on that connection.
        if (!note.connection.empty() && note.connection != connection)
            continue;
        m_filed.insert(note.results.begin(), note.results.end());
        // What is left belongs to this connection from now on, what an
        // earlier version kept too.
        Note left{connection, note.results, {}, {}};
        for (const CPlacement& place : note.places)
            if (kv::fs::Exists(place.work))
                left.places.push_back(place);
        bool sent = false;
        for (const CKeptAck& ack : note.acks) {
            if (!ack.result.empty())
                m_filed.insert(ack.result);
            if (Holds(ack.queue)) {
                left.acks.push_back(ack);
                continue;
            }
            if (!queue)
                queue = std::make_unique<CMQSupport>();
            if (queue->String2Queue(ack.queue, ack.text)) {
                sent = true;
                // Its result stays known as filed in full.
                if (!ack.result.empty() && std::find(left.results.begin(), left.results.end(),
                                                     ack.result) == left.results.end())
                    left.results.push_back(ack.result);
                log.WriteVinfo("Kept acknowledgement sent to [%s]", ack.queue);
                kv::fs::FaultPoint("ack-sent"); // confirmed, still in the note
                continue;
            }
            Hold(ack.queue);
            left.acks.push_back(ack);
        }
        // Nothing left to send: its results are known to this run, and
        // those that come again are not filed again. It goes once this run
        // has collected, in case the broker hands them out again only then.
        if (left.acks.empty() && left.places.empty())
            m_spent.push_back(path);
        if (sent || left.connection != note.connection ||
            left.places.size() != note.places.size()) {
            if (const kv::fs::Result r =
                    kv::fs::WriteFileSafely(path, Text(left), true, kv::fs::kSecretFileMode);
                !r)
                log.WriteError("Cannot note the acknowledgements sent [%s] - %s", path, r.text);
        }
    }
}

std::string CAckOutbox::Keep(const std::vector<std::string>& results,
                             const std::vector<CKeptAck>& acks,
                             const std::vector<CPlacement>& places, std::string* why) {
    // Numbered after every note there, the refused ones too.
    const std::vector<std::string> names = Notes(false);
    const unsigned long long last =
        names.empty() ? 0 : std::strtoull(names.back().c_str(), nullptr, 10);
    char name[32];
    std::snprintf(name, sizeof name, "%012llu%s", last + 1, kExtension);
    const std::string path = PathOf(name);
    if (const kv::fs::Result r = kv::fs::WriteFileSafely(
            path, Text(Note{Connection(), results, acks, places}), false, kv::fs::kSecretFileMode);
        !r) {
        if (why != nullptr)
            *why = r.text;
        return {};
    }
    return path;
}

void CAckOutbox::DiscardSpent() {
    for (const std::string& path : m_spent)
        kv::fs::DeleteFile(path);
    m_spent.clear();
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

std::map<std::string, size_t> CAckOutbox::WaitingByConnection() const {
    std::map<std::string, size_t> waiting;
    const std::string own = Connection();
    for (const std::string& name : Notes()) {
        Note note;
        if (Read(PathOf(name), note) && !note.acks.empty())
            waiting[note.connection.empty() ? own : note.connection] += note.acks.size();
    }
    return waiting;
}

size_t CAckOutbox::Waiting() const {
    size_t waiting = 0;
    for (const auto& [connection, count] : WaitingByConnection())
        waiting += count;
    return waiting;
}

void CAckOutbox::ReportWaiting() const {
    const std::map<std::string, size_t> waiting = WaitingByConnection();
    const std::string own = Connection();
    const auto report = [](const std::string& connection, size_t count) {
        ReportWarning("[" + std::to_string(count) + "] acknowledgements waiting for the broker" +
                      (connection.empty() ? std::string() : " at [" + connection + "]"));
    };
    if (const auto it = waiting.find(own); it != waiting.end())
        report(own, it->second);
    for (const auto& [connection, count] : waiting)
        if (connection != own)
            report(connection, count);
}
