#pragma once
// Command lines in the other platform's form: one text, the program first,
// words separated by blanks, double quotes around words with blanks. The
// suite writes them (batch lines, service image paths, start commands);
// the host wants an argument vector.

#include <string>
#include <string_view>
#include <vector>

namespace kv::process {

// Splits a command line into words: blanks and tabs separate, double quotes
// group and are removed, a backslash is literal unless it precedes a double
// quote (2n backslashes and a quote: n backslashes and a grouping quote;
// 2n+1: n backslashes and a literal quote).
std::vector<std::string> SplitCommandLine(std::string_view line);

// The word quoted when it needs it, so that SplitCommandLine gives it back.
std::string QuoteWord(std::string_view word);

} // namespace kv::process
