/*
 * Converts between command-line text and argument words: SplitCommandLine scans the text once,
 * tracking a quoted flag, and QuoteWord wraps a word so that SplitCommandLine gives it back
 * unchanged.
 */
#include "platform/process/CommandLine.h"

namespace kv::process {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from the word's text so that an empty quoted word such as "" still counts as a
    // word.
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            std::size_t run = 0;
            while (i + run < line.size() && line[i + run] == '\\')
                ++run;
            // Example: three backslashes and a quote give one backslash and a literal quote, while
            // two give one backslash and toggle quoting; the loop's ++i then steps past the quote.
            if (i + run < line.size() && line[i + run] == '"') {
                word.append(run / 2, '\\');
                i += run; // now at the quote
                if (run % 2 == 1)
                    word += '"';
                else
                    quoted = !quoted;
            } else {
                word.append(run, '\\');
                i += run - 1;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string QuoteWord(std::string_view word) {
    // An empty word is quoted as well, giving "", which splits back into one empty word.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

} // namespace kv::process
