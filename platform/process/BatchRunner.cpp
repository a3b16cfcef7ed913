/*
 * Runs batch file text one line at a time the way the command processor would for a small set of
 * statements (rem, echo, set, cd, drive change, del, move, sleep, net), and starts anything else
 * as a program found in the current folder or on PATH. RunFile loads the file and fills the %0 to
 * %9 arguments. RunText splits lines and keeps the text after the current line in m_following so
 * that a net stop can look ahead. RunLine expands % references, echoes, takes the first word and
 * dispatches. Variable names match without regard to case, and removals are remembered for
 * children.
 */
#include "platform/process/BatchRunner.h"

#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/process/ProgramSearch.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/fs/WinError.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

namespace kv::process {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Names are compared on lower-cased copies, byte by byte, so "Path" and "PATH" are the same
// variable.
bool SameName(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A suite path as the command processor shows it: "C:\xav\bin".
std::string Display(std::string path) {
    if (path.size() >= 2 && path[1] == ':')
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return path;
}

// Two or three characters, a leading "/" and a final letter: "/q" and "/-y" count, while "/tmp" is
// too long and stays a path.
bool IsSwitch(std::string_view word) {
    return word.size() >= 2 && word.size() <= 3 && word.front() == '/' &&
           std::isalpha(static_cast<unsigned char>(word.back()));
}

// A backslash or a leading "x:" marks a suite path, which is kept whole; anything else is taken as
// a host ":"-list and split further by PathFolders.
bool IsDrivePath(std::string_view element) {
    return element.find('\\') != std::string_view::npos ||
           (element.size() >= 2 && std::isalpha(static_cast<unsigned char>(element[0])) &&
            element[1] == ':');
}

// The folders of a PATH text as the batch writes it: ";" between elements,
// each a suite folder or (taken over from the host) a ":"-list of host ones.
std::vector<std::string> PathFolders(std::string_view path) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The "<=" also visits an element after a trailing ";", and an empty element adds nothing.
    // Example: "C:\xav\bin;/usr/bin:/bin" gives "C:\xav\bin", "/usr/bin" and "/bin".
    while (start <= path.size()) {
        const auto end = std::min(path.find(';', start), path.size());
        const std::string element(Trim(path.substr(start, end - start)));
        if (IsDrivePath(element)) {
            folders.push_back(element);
        } else {
            std::size_t from = 0;
            while (from <= element.size()) {
                const auto to = std::min(element.find(':', from), element.size());
                if (to > from)
                    folders.push_back(element.substr(from, to - from));
                from = to + 1;
            }
        }
        start = end + 1;
    }
    return folders;
}

} // namespace

CBatchRunner::CBatchRunner(std::ostream& out, std::ostream& err)
    : m_out(out), m_err(err), m_vars(detail::ProcessEnvironment()) {}

int CBatchRunner::RunFile(std::string_view path, const std::vector<std::string>& args) {
    // Whatever else a file holds, it is not run as statements: a program
    // delivered as data must not become a batch through this door.
    if (!detail::IsBatchName(path)) {
        m_err << "ERROR - [" << path << "] is not a batch file (.bat or .cmd) - not run\n";
        m_errorLevel = 1;
        return m_errorLevel;
    }
    const std::string host = detail::IsHostPath(path) ? std::string(path) : kv::fs::HostPath(path);
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        m_err << "The system cannot find the path specified.\n";
        m_errorLevel = 1;
        return m_errorLevel;
    }
    // The whole file is read as raw bytes; binary mode keeps each "\r", which RunText strips per
    // line.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // m_args[0] is the path as the caller wrote it, so "%0" expands to that and "%1" onward to
    // args.
    m_args.assign(1, std::string(path));
    m_args.insert(m_args.end(), args.begin(), args.end());
    return RunText(text);
}

int CBatchRunner::RunText(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // m_following views the text after this line for StartFollows; it points into text and is
        // cleared once the loop ends.
        m_following = end < text.size() ? text.substr(end + 1) : std::string_view();
        RunLine(line);
        start = end + 1;
    }
    m_following = {};
    m_out.flush();
    return m_errorLevel;
}

std::string CBatchRunner::Variable(std::string_view name) const {
    for (const auto& [n, v] : m_vars)
        if (SameName(n, name))
            return v;
    return {};
}

void CBatchRunner::SetVariable(const std::string& name, const std::string& value) {
    auto it = std::find_if(m_vars.begin(), m_vars.end(),
                           [&](const auto& v) { return SameName(v.first, name); });
    // An empty value removes the variable and records its stored spelling in m_removed; removing a
    // name that is not set records nothing.
    if (value.empty()) {
        if (it != m_vars.end()) {
            m_removed.push_back(it->first);
            m_vars.erase(it);
        }
        return;
    }
    if (it != m_vars.end())
        it->second = value;
    else
        m_vars.emplace_back(name, value);
    // A name that is set again is no longer listed as removed, so ChildEnvironment does not also
    // hand it out empty.
    std::erase_if(m_removed, [&](const std::string& n) { return SameName(n, name); });
}

std::vector<std::pair<std::string, std::string>> CBatchRunner::ChildEnvironment() const {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& [name, value] : m_vars) {
        if (!SameName(name, "PATH")) {
            env.emplace_back(name, value);
            continue;
        }
        // The suite's folders on PATH become host folders for the host.
        std::string host;
        // Example: "C:\xav\bin;/usr/bin:/bin" becomes HostPath of "C:\xav\bin" followed by
        // ":/usr/bin:/bin", with no ":" at the front.
        for (const std::string& folder : PathFolders(value)) {
            host += host.empty() ? "" : ":";
            host += detail::IsHostPath(folder) ? folder : kv::fs::HostPath(folder);
        }
        env.emplace_back(name, host);
    }
    for (const std::string& name : m_removed)
        env.emplace_back(name, "");
    return env;
}

std::string CBatchRunner::Expand(std::string_view line) const {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out += line[i];
            continue;
        }
        // "%%" yields a single "%" and skips the second one, so "50%%" expands to "50%".
        if (i + 1 < line.size() && line[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
            // Only one digit is read, so "%12" is argument 1 followed by "2"; a digit beyond the
            // arguments expands to nothing.
            const std::size_t n = static_cast<std::size_t>(line[i + 1] - '0');
            if (n < m_args.size())
                out += m_args[n];
            ++i;
        } else if (const auto close = line.find('%', i + 1); close != std::string_view::npos) {
            // An unset variable expands to nothing in a batch file.
            out += Variable(line.substr(i + 1, close - i - 1));
            // Everything up to the next "%" is the name, blanks included; i lands on the closing
            // "%" and the loop's ++i steps past it.
            i = close;
        }
        // A lone "%" is dropped, as the command processor drops it.
    }
    return out;
}

std::string CBatchRunner::Prompt() const {
    return Display(kv::fs::CurrentDirectory()) + ">";
}

void CBatchRunner::RunLine(std::string_view raw) {
    std::string_view line = TrimLeft(raw);
    bool quiet = false;
    if (!line.empty() && line.front() == '@') {
        quiet = true;
        line = TrimLeft(line.substr(1));
    }
    if (line.empty())
        return;
    // Expansion comes before the split, so a variable may supply the statement word or its
    // arguments.
    const std::string expanded = Expand(line);
    if (m_echo && !quiet)
        m_out << "\n" << Prompt() << expanded << "\n";

    std::string_view text = expanded;
    std::string first;
    // A quoted first word ends at the next quote, and an unclosed quote takes the rest of the
    // line; otherwise the word ends at the first blank or tab.
    if (text.front() == '"') {
        const auto close = text.find('"', 1);
        first =
            std::string(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
        text = close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
    } else {
        const auto end = std::min(text.find_first_of(" \t"), text.size());
        first = std::string(text.substr(0, end));
        text = text.substr(end);
    }
    // What follows the statement's word, less the one separator after it.
    const std::string_view rest = text.empty() ? text : text.substr(1);
    // The whole expanded line is split, and the handlers below read their arguments from words[1]
    // on.
    const std::vector<std::string> words = SplitCommandLine(expanded);
    const std::string word = Lower(first);

    if (word == "rem")
        return;
    // A drive change is a letter and a colon alone, such as "d:"; "d: x" has text after it and
    // falls through to RunProgram.
    if (word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])) &&
        Trim(rest).empty())
        ChangeDrive(word[0]);
    else if (word == "echo")
        Echo(rest);
    else if (word == "set")
        Set(rest);
    else if (word == "cd" || word == "chdir")
        ChangeDirectory(rest);
    else if (word == "del" || word == "erase")
        Delete(words);
    else if (word == "move")
        Move(words);
    else if (word == "sleep")
        Sleep(words);
    else if (word == "net")
        Net(words);
    else
        RunProgram(first, rest);
}

void CBatchRunner::Echo(std::string_view rest) {
    // "on" and "off" are matched after trimming and lowering, but any other text is printed as
    // written, including blanks at its end.
    const std::string what = Lower(Trim(rest));
    if (what.empty())
        m_out << (m_echo ? "ECHO is on.\n" : "ECHO is off.\n");
    else if (what == "on")
        m_echo = true;
    else if (what == "off")
        m_echo = false;
    else
        m_out << rest << "\n";
}

void CBatchRunner::Set(std::string_view rest) {
    rest = TrimLeft(rest);
    // The name is everything before the first "=", blanks included, and the value is everything
    // after it; "set x=" removes x through SetVariable.
    const auto eq = rest.find('=');
    if (eq == 0) {
        m_err << "The syntax of the command is incorrect.\n";
        m_errorLevel = 1;
        return;
    }
    if (eq == std::string_view::npos) {
        // Shows the variables whose names start with the text.
        const std::string prefix = Lower(Trim(rest));
        auto sorted = m_vars;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
        bool any = false;
        for (const auto& [name, value] : sorted)
            if (Lower(name).starts_with(prefix)) {
                m_out << name << "=" << value << "\n";
                any = true;
            }
        if (!any) {
            m_err << "Environment variable " << Trim(rest) << " not defined\n";
            m_errorLevel = 1;
        }
        return;
    }
    SetVariable(std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)));
}

void CBatchRunner::ChangeDirectory(std::string_view rest) {
    std::vector<std::string> words = SplitCommandLine(rest);
    bool changeDrive = false;
    // "/d" may stand anywhere and in any case; it is removed before the folder words are joined.
    std::erase_if(words, [&](const std::string& w) {
        if (Lower(w) != "/d")
            return false;
        changeDrive = true;
        return true;
    });
    if (words.empty()) {
        m_out << Display(kv::fs::CurrentDirectory()) << "\n";
        return;
    }
    // Unquoted folder names may hold blanks.
    std::string target;
    // The remaining words are joined with one blank each, so an unquoted "cd my folder" reaches
    // "my folder".
    for (const std::string& w : words)
        target += (target.empty() ? "" : " ") + w;
    // The drive is read before the change so that, without /d, it can be made current again
    // afterwards.
    const char drive = kv::fs::CurrentDirectory()[0];
    if (!kv::fs::SetCurrentDirectory(target)) {
        m_err << "The system cannot find the path specified.\n";
        m_errorLevel = 1;
        return;
    }
    // Without /d another drive's folder changes, not the current drive.
    if (!changeDrive)
        kv::fs::SetCurrentDirectory(std::string{drive, ':'});
}

void CBatchRunner::ChangeDrive(char drive) {
    if (!kv::fs::SetCurrentDirectory(std::string{drive, ':'})) {
        m_err << "The system cannot find the drive specified.\n";
        m_errorLevel = 1;
    }
}

void CBatchRunner::Delete(const std::vector<std::string>& words) {
    bool any = false;
    // Each word that is not a switch is one target, handled on its own; a failing target does not
    // stop the ones after it.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (IsSwitch(words[i]))
            continue;
        any = true;
        const std::string path = kv::fs::AbsolutePath(words[i]);
        std::vector<std::string> files;
        // A "*" or "?" makes the word a pattern: matching entries in its parent folder are
        // deleted, except subfolders.
        if (path.find_first_of("*?") != std::string::npos) {
            const std::string folder = kv::fs::ParentOf(path);
            for (const auto& entry : kv::fs::FindFiles(path))
                if (!entry.directory)
                    files.push_back(folder + (folder.ends_with('\\') ? "" : "\\") + entry.name);
        } else if (kv::fs::IsDirectory(path)) {
            // Emptying a folder asks for a confirmation nobody can give here.
            m_err << Display(path) << "\\*, Are you sure (Y/N)? N\n";
            continue;
        } else if (kv::fs::Exists(path)) {
            files.push_back(path);
        }
        if (files.empty()) {
            m_err << "Could Not Find " << Display(path) << "\n";
            continue;
        }
        for (const std::string& file : files)
            if (auto r = kv::fs::DeleteFile(file); !r) {
                m_err << Display(file) << "\n" << kv::win::ErrorText(r.error) << "\n";
                m_errorLevel = 1;
            }
    }
    if (!any) {
        m_err << "The syntax of the command is incorrect.\n";
        m_errorLevel = 1;
    }
}

void CBatchRunner::Move(const std::vector<std::string>& words) {
    std::vector<std::string> paths;
    // Switches such as "/y" are skipped, and exactly two paths, the source and the target, must
    // remain.
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!IsSwitch(words[i]) && Lower(words[i]) != "/-y")
            paths.push_back(words[i]);
    if (paths.size() != 2) {
        m_err << "The syntax of the command is incorrect.\n";
        m_errorLevel = 1;
        return;
    }
    const std::string from = kv::fs::AbsolutePath(paths[0]);
    std::string to = kv::fs::AbsolutePath(paths[1]);
    if (!kv::fs::IsFile(from)) {
        m_err << "The system cannot find the file specified.\n";
        m_errorLevel = 1;
        return;
    }
    // A folder as target receives the file under its own name: moving "a.txt" to "C:\out" writes
    // "C:\out\a.txt".
    if (kv::fs::IsDirectory(to))
        to += (to.ends_with('\\') ? "" : "\\") + kv::fs::NameOf(from);
    // Within a batch file the command processor replaces without asking.
    if (auto r = kv::fs::MoveFile(from, to, true); !r) {
        m_err << kv::win::ErrorText(r.error) << "\n        0 file(s) moved.\n";
        m_errorLevel = 1;
        return;
    }
    m_out << "        1 file(s) moved.\n";
    m_errorLevel = 0;
}

void CBatchRunner::Sleep(const std::vector<std::string>& words) {
    char* end = nullptr;
    // strtod must use up the single argument and give no negative value: "0.5" sleeps half a
    // second, while "2s", "-1" or a missing argument is refused.
    const double seconds = words.size() == 2 ? std::strtod(words[1].c_str(), &end) : -1;
    if (words.size() != 2 || end == words[1].c_str() || *end != '\0' || seconds < 0) {
        m_err << "sleep: invalid time interval\n";
        m_errorLevel = 1;
        return;
    }
    m_out.flush();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    m_errorLevel = 0;
}

void CBatchRunner::Net(const std::vector<std::string>& words) {
    // Only "net start name" or "net stop name", three words in all, pass; anything else shows the
    // usage and sets level 1.
    const std::string verb = words.size() == 3 ? Lower(words[1]) : std::string();
    if (verb != "start" && verb != "stop") {
        m_err << "The syntax of this command is:\n\nNET START | STOP service\n\n";
        m_errorLevel = 1;
        return;
    }
    const std::string tool = SuiteToolPath("KvService", "KAVREN_SERVICE_HOST");
    StartInfo info;
    info.commandLine = QuoteWord(tool) + " " + verb + " " + QuoteWord(words[2]);
    // A stop that this batch's own start of the service follows (the
    // upgrade swap) says so: the system unit's supervisor then stays for
    // that start, and the service comes back in the unit.
    if (verb == "stop" && StartFollows(words[2]))
        info.commandLine += " --start-follows";
    info.workingFolder = kv::fs::CurrentDirectory();
    info.environment = ChildEnvironment();
    m_out.flush();
    int exitCode = -1;
    // If the tool cannot be run, the level is 2 and the error's number and text are shown;
    // otherwise the tool's exit code becomes the level.
    if (auto r = RunAndWait(info, exitCode); !r) {
        m_err << "System error " << r.error << " has occurred.\n\n" << r.text << "\n\n";
        m_errorLevel = 2;
        return;
    }
    m_errorLevel = exitCode;
}

// Each later line is trimmed, loses any "@" and is expanded with the variables as they are now. It
// matches only when it is exactly "net start" and the same service name, with case ignored.
bool CBatchRunner::StartFollows(const std::string& service) const {
    std::string_view rest = m_following;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        std::string_view line = TrimLeft(rest.substr(0, end));
        rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '@')
            line = TrimLeft(line.substr(1));
        const std::vector<std::string> words = SplitCommandLine(Expand(line));
        if (words.size() == 3 && Lower(words[0]) == "net" && Lower(words[1]) == "start" &&
            SameName(words[2], service))
            return true;
    }
    return false;
}

void CBatchRunner::RunProgram(const std::string& name, std::string_view rest) {
    std::vector<std::string> folders{kv::fs::CurrentDirectory()};
    for (std::string& folder : PathFolders(Variable("PATH")))
        folders.push_back(std::move(folder));
    detail::Program program;
    const long found = detail::FindProgram(name, folders, {".exe", ".bat", ".cmd"}, program);
    // A program that is not found gets the command processor's message and level 9009; any other
    // lookup failure shows its system text with level 1.
    if (found == kv::win::ERROR_FILE_NOT_FOUND) {
        NotRecognized(name);
        return;
    }
    if (found != kv::win::ERROR_SUCCESS) {
        m_err << kv::win::ErrorText(found) << "\n";
        m_errorLevel = 1;
        return;
    }
    StartInfo info;
    // The program's path is quoted and the rest of the line follows unchanged, so its arguments
    // keep their own quoting.
    info.commandLine = QuoteWord(program.suite) + " " + std::string(rest);
    info.workingFolder = kv::fs::CurrentDirectory();
    info.environment = ChildEnvironment();
    m_out.flush();
    int exitCode = -1;
    if (auto r = RunAndWait(info, exitCode); !r) {
        m_err << r.text << "\n";
        m_errorLevel = 1;
        return;
    }
    m_errorLevel = exitCode;
}

void CBatchRunner::NotRecognized(const std::string& name) {
    m_err << "'" << name << "' is not recognized as an internal or external command,\n"
          << "operable program or batch file.\n";
    m_errorLevel = 9009;
}

} // namespace kv::process
