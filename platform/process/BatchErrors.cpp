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
        if (line.empty())
            continue;
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

} // namespace kv::process
