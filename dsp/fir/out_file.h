// out_file: one output file of a tapemit run.  Text is gathered in memory
// and put in place by close(): written to a fresh temporary file in the
// same directory, then renamed over the target, so a failed run never
// leaves a half-written file.  A file that cannot be written is named in
// one line on standard output and the run goes on.
#pragma once

#include <sstream>
#include <string>

class out_file {
public:
    explicit out_file(std::string path) : path_(std::move(path)) {}
    out_file(const out_file &) = delete;
    out_file &operator=(const out_file &) = delete;
    // Closes the file if close() was not called.
    ~out_file();

    std::ostream &s() { return text_; }
    template <class T> out_file &operator<<(const T &v)
    {
        text_ << v;
        return *this;
    }
    const std::string &path() const { return path_; }

    // Puts the file in place; false (after the message) when it failed.
    bool close();
    // Drops the text: nothing is written, now or at destruction.
    void discard() { closed_ = true; }

    // The line printed for a file that cannot be written.
    static std::string cannot_write_message(const std::string &path);

private:
    std::string path_;
    std::ostringstream text_;
    bool closed_ = false;
};
