// kvlab: plays the laboratory's part on a site's queues, for tests and the
// demo. It makes results as a laboratory does (AES messages, PGP files
// encrypted by GnuPG to the site's exported key; PIT or HL7 content), puts
// server command files, and reads back and describes what the client sent.
// It reaches the broker as the suite does, through MQSERVER; a broker on
// loopback without an account in the settings with the project's broker's
// account (platform/mq/ProjectBroker.h).

#include "tests/lab/LabMessages.h"
#include "tests/lab/LabReplies.h"

#include "platform/mq/Channel.h"
#include "platform/mq/ProjectBroker.h"
#include "platform/mq/QueueManager.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The three exit codes match the last line of the usage text: 0 when the work is done, 1 when a
// file, the broker, a put or GnuPG fails, and 64 when the arguments are wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

// Goes to standard error only; every caller returns kExitUsage right after it, so nothing is put
// on a queue once the usage text has been printed.
void Usage() {
    std::cerr
        << "usage: kvlab COMMAND ...\n"
           "  aes --site S [--key-id K] CONTENT --queue Q [--appid NAME]\n"
           "        one AES result message, keyed by site and AES key id (none: empty)\n"
           "  pgp --key FILE [--site S] CONTENT --queue Q [--appid NAME]\n"
           "        one result encrypted by GnuPG to the public key in FILE\n"
           "  command --queue Q (--file PATH | --text XML)\n"
           "        one server command file\n"
           "  collect --queue Q [--queue Q...] [--save DIR]\n"
           "        takes every message off the queues, one line each saying what it\n"
           "        is; --save keeps each as DIR/<queue>.<n>\n"
           "CONTENT is one of:\n"
           "  --pit RUN [--router DI|DR|ED] [--patients N] [--size BYTES]\n"
           "        [--embed NAME FOLDER TEXT]...   a PIT result (the site code from --site)\n"
           "  --hl7 SEQUENCE [--patients N] [--receiver APP]   an HL7 ORU batch\n"
           "  --orr SEQUENCE                                   an HL7 ORR reply\n"
           "  --file PATH                                      a file as it is\n"
           "Exit codes: 0 done, 1 failed, 64 usage.\n";
}

// Holds every option after the command. A repeated option keeps its last value, except --queue and
// --embed: each --queue is appended to queues and also overwrites queue, so aes, pgp and command
// put to the last queue named while collect drains them all in order. Zero in patients or size
// means not given.
struct Args {
    std::string command, site, keyId, keyFile, queue, appid, file, text, save;
    std::vector<std::string> queues;
    std::string pit, hl7, orr, router, receiver = "PMS";
    size_t patients = 0, size = 0;
    std::vector<kv::test::PitEmbedded> embedded;
};

// Succeeds only when stoul consumed the whole text: "12" gives 12 and true, "12x" writes 12 but
// returns false, and "" or "x" makes stoul throw, which gives false.
bool Count(const std::string& text, size_t& out) {
    try {
        size_t used = 0;
        const unsigned long value = std::stoul(text, &used);
        out = value;
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// argv[1] is taken as the command without checking it here; main rejects unknown commands. Any
// unknown option, or an option that is missing its value, fails the whole parse.
bool Parse(int argc, char** argv, Args& a) {
    if (argc < 2)
        return false;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it, so the loop never
        // reads a value as an option; it is false when the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (arg == "--site")
            ok = value(a.site);
        else if (arg == "--key-id")
            ok = value(a.keyId);
        else if (arg == "--key")
            ok = value(a.keyFile);
        else if (arg == "--queue") {
            ok = value(v);
            a.queues.push_back(v);
            a.queue = v;
        } else if (arg == "--appid")
            ok = value(a.appid);
        else if (arg == "--file")
            ok = value(a.file);
        else if (arg == "--text")
            ok = value(a.text);
        else if (arg == "--save")
            ok = value(a.save);
        else if (arg == "--pit")
            ok = value(a.pit);
        else if (arg == "--hl7")
            ok = value(a.hl7);
        else if (arg == "--orr")
            ok = value(a.orr);
        else if (arg == "--router")
            ok = value(a.router);
        else if (arg == "--receiver")
            ok = value(a.receiver);
        else if (arg == "--patients")
            ok = value(v) && Count(v, a.patients);
        else if (arg == "--size")
            ok = value(v) && Count(v, a.size);
        else if (arg == "--embed") {
            kv::test::PitEmbedded e;
            // The three values come in the order name, folder, text, and && stops at the first one
            // that is missing; the parse then fails.
            ok = value(e.name) && value(e.folder) && value(e.bytes);
            a.embedded.push_back(e);
        } else
            ok = false;
        if (!ok)
            return false;
    }
    return true;
}

// Reads the whole file as bytes. It is false when the file cannot be opened or a read error
// occurs; an empty file gives an empty string and true.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Cycles through four fixed names. The hl7 form joins the two parts with '^', the PIT form with a
// space; for example, count 5 without hl7 gives SMITH JOHN, JONES MARY, BROWN ALAN, TAYLOR RUTH,
// SMITH JOHN.
std::vector<std::string> PatientNames(size_t count, bool hl7) {
    static const char* names[][2] = {
        {"SMITH", "JOHN"}, {"JONES", "MARY"}, {"BROWN", "ALAN"}, {"TAYLOR", "RUTH"}};
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        const auto& n = names[i % 4];
        out.push_back(std::string(n[0]) + (hl7 ? "^" : " ") + n[1]);
    }
    return out;
}

// The plain result the arguments ask for; false when they name none or
// more than one.
bool Content(const Args& a, std::string& plain) {
    // Each bool adds 0 or 1, so --pit with --file counts 2 and is refused. --file is result
    // content here, but for the command command it names the command file.
    const int kinds = !a.pit.empty() + !a.hl7.empty() + !a.orr.empty() + !a.file.empty();
    if (kinds != 1)
        return false;
    if (!a.pit.empty()) {
        kv::test::PitSpec spec;
        spec.run = a.pit;
        spec.site = a.site;
        spec.router = a.router;
        spec.size = a.size;
        spec.embedded = a.embedded;
        // Without --patients the PIT spec keeps its own default patients, while an HL7 batch below
        // falls back to two names.
        if (a.patients > 0)
            spec.patients = PatientNames(a.patients, false);
        plain = kv::test::MakePit(spec);
    } else if (!a.hl7.empty()) {
        kv::test::HL7Batch batch;
        batch.sequence = a.hl7;
        batch.receiver = a.receiver;
        batch.patients = PatientNames(a.patients > 0 ? a.patients : 2, true);
        plain = kv::test::MakeHL7Batch(batch);
    } else if (!a.orr.empty()) {
        // The second argument is "O" followed by the sequence, so --orr 7 passes "7" and "O7".
        plain = kv::test::MakeHL7Orr(a.orr, "O" + a.orr);
    } else if (!ReadFile(a.file, plain)) {
        std::cerr << "kvlab: cannot read " << a.file << "\n";
        return false;
    }
    return true;
}

// Puts to a.queue, the last --queue given, with the optional --appid. The success line on standard
// output names what was put, so a caller can see each put.
int Put(kv::mq::CQueueManager& manager, const Args& a, const std::string& data,
        const std::string& what) {
    if (!kv::test::PutLabMessage(manager, a.queue, data, a.appid)) {
        std::cerr << "kvlab: put to " << a.queue << " failed\n";
        return kExitFailed;
    }
    std::cout << "kvlab: " << what << " on " << a.queue << "\n";
    return kExitOk;
}

// Drains each queue in the order given. Saved files are numbered from 1 within each queue, so a
// run saves DIR/Q.1, DIR/Q.2 and so on, and a later collect into the same folder writes over them.
int Collect(kv::mq::CQueueManager& manager, const Args& a) {
    for (const std::string& queue : a.queues) {
        const std::vector<std::string> messages = kv::test::TakeAll(manager, queue);
        if (messages.empty())
            std::cout << queue << ": nothing\n";
        for (size_t n = 0; n < messages.size(); ++n) {
            std::cout << queue << ": " << kv::test::DescribeReply(messages[n]) << "\n";
            if (a.save.empty())
                continue;
            std::filesystem::create_directories(a.save);
            std::ofstream out(a.save + "/" + queue + "." + std::to_string(n + 1), std::ios::binary);
            out << messages[n];
        }
    }
    return kExitOk;
}

// Checks the content options in the same order as Content, pit then hl7 then orr then file, so the
// success line names the content that was actually made.
std::string Kind(const Args& a) {
    if (!a.pit.empty())
        return "PIT run " + a.pit + (a.router.empty() ? "" : " RouterFlag " + a.router) +
               (a.embedded.empty() ? "" : " with embedded data");
    if (!a.hl7.empty())
        return "HL7 ORU batch " + a.hl7;
    if (!a.orr.empty())
        return "HL7 ORR " + a.orr;
    return "file " + a.file;
}

} // namespace

int main(int argc, char** argv) {
    Args a;
    if (!Parse(argc, argv, a)) {
        Usage();
        return kExitUsage;
    }
    // After Parse, these checks reject: a command that is not one of the four, no queue given, aes
    // without a site, pgp without a key file, and command unless exactly one of --file and --text
    // is given. The test file.empty() == text.empty() is true for both or neither.
    const bool aes = a.command == "aes", pgp = a.command == "pgp";
    const bool command = a.command == "command", collect = a.command == "collect";
    if (!(aes || pgp || command || collect) || a.queues.empty() || (aes && a.site.empty()) ||
        (pgp && a.keyFile.empty()) || (command && a.file.empty() == a.text.empty())) {
        Usage();
        return kExitUsage;
    }
    std::string plain;
    // Only results need content. The command file is read on its own below, because there --file
    // is not one of the content kinds.
    if ((aes || pgp) && !Content(a, plain)) {
        Usage();
        return kExitUsage;
    }
    // The arguments were valid, so a file that cannot be read is a failure (1) and not a usage
    // error.
    if (command && !a.file.empty() && !ReadFile(a.file, plain)) {
        std::cerr << "kvlab: cannot read " << a.file << "\n";
        return kExitFailed;
    }

    // The project's broker has no guest account: without one in the
    // settings, the laboratory uses the account its first start made.
    kv::mq::CChannel server;
    std::string host;
    std::uint16_t port = 0;
    // The project broker's account is used only when MQSERVER can be read and yields an endpoint;
    // otherwise connect runs with the settings as they are.
    if (kv::mq::CChannel::fromEnvironment(server).ok() && server.endpoint(host, port).ok())
        kv::mq::UseProjectBrokerAccount(host);
    kv::mq::CQueueManager manager;
    if (const kv::mq::MqResult r = manager.connect(); !r.ok()) {
        std::cerr << "kvlab: no broker through MQSERVER: " << r.text << "\n";
        return kExitFailed;
    }
    if (collect)
        return Collect(manager, a);
    if (command)
        return Put(manager, a, a.text.empty() ? plain : a.text, "command file");
    if (aes)
        return Put(manager, a, kv::test::MakeAESMessage(plain, a.site + a.keyId), "AES " + Kind(a));
    // Only pgp reaches this point, because collect, command and aes have all returned above.
    kv::test::LabGnuPG gnupg;
    std::string encrypted, error;
    // The result is put to the queue only after encryption succeeds; if it fails, GnuPG's error
    // text is printed and nothing is put.
    if (!gnupg.Encrypt(a.keyFile, plain, encrypted, &error)) {
        std::cerr << "kvlab: GnuPG could not encrypt to " << a.keyFile << ": " << error << "\n";
        return kExitFailed;
    }
    return Put(manager, a, encrypted, "PGP " + Kind(a));
}
