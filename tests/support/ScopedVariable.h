#pragma once
// Sets an environment variable while it lives; the programs a test starts
// meanwhile (and the supervisors they start) inherit it.

#include <cstdlib>
#include <string>

namespace kv::test {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { ::unsetenv(m_name); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
};

} // namespace kv::test
