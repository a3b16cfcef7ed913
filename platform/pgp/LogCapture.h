#pragma once
// Collects what RNP writes to its log and hands it, line by line, to a sink
// of the caller (the program's log), so that RNP never writes to the console
// on its own. RNP writes some lines to the stream of its context, and most
// straight to standard error, which it does not let us turn off; so both the
// context's stream and, while an RNP call runs, descriptor 2 point at an
// anonymous in-memory file, which, unlike a pipe, never blocks the writer.

#include <functional>
#include <string>
#include <string_view>

namespace kv::pgp {

using LogSink = std::function<void(std::string_view line)>;

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines go to the sink from now on; without a sink they are dropped.
    void SetSink(LogSink sink) { sink_ = std::move(sink); }

    // A new descriptor onto the capture for the writer to own and close;
    // -1 when none can be made.
    int NewWriterDescriptor() const;

    // Hands every complete line written so far to the sink; an unfinished
    // line waits for its end, or for Finish.
    void Drain();
    // Drain, then hand over the unfinished line too (the writer is gone).
    void Finish();

    // For the life of a Scope standard error goes into the capture; at its
    // end standard error is put back and the lines go to the sink. Scopes
    // may nest. Standard error is the process's, so this assumes, as the
    // suite's programs do, that one thread does the PGP work and no other
    // writes to standard error meanwhile.
    class Scope {
    public:
        explicit Scope(LogCapture& capture);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LogCapture& capture_;
        int saved_ = -1;
    };

private:
    void Emit(std::string_view line) const;

    int fd_ = -1;
    std::string pending_;
    LogSink sink_;
};

} // namespace kv::pgp
