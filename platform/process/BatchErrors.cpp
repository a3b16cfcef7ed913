#include "platform/process/BatchErrors.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv::process {

CBatchErrors::CBatchErrors() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/kavren-batch.XXXXXX";
    // Made exclusively and private, so nobody else can read or plant lines.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return;
    ::close(fd);
    m_path = name;
}

CBatchErrors::~CBatchErrors() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

void CBatchErrors::Attach(StartInfo& info) const {
    if (!m_path.empty())
        info.environment.emplace_back(kVariable, m_path);
}

std::string CBatchErrors::Text() const {
    if (m_path.empty())
        return {};
    std::ifstream in(m_path);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        line.erase(0, line.find_first_not_of(' '));
        // The caller's own line says that this is an error.
        if (line.starts_with(kErrorLeadIn))
            line.erase(0, kErrorLeadIn.size());
        if (line.empty())
            continue;
        // A message the runner wrapped goes on after its comma or colon; the
        // next message, often the system's error text for the one before,
        // is set apart.
        if (!text.empty())
            text += text.ends_with(',') || text.ends_with(':') ? " " : kSeparator;
        text += line;
    }
    return text;
}

} // namespace kv::process
