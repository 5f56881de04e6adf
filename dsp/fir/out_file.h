// out_file: one output file of a tapemit run.  Text is gathered in memory
// and put in place whole by close(), through the tool set's writer of
// named files (which holds the rule for links, devices, modes, the run's
// inputs, and temporaries).  A file that cannot be written is named in
// one line on standard output and the run goes on.  Within a run's set
// (begin_set .. commit_set) the files are held until the set is whole,
// and none is written unless every new name of the set can be made: a
// folder that refuses one (read-only, append-only) keeps its files as
// they were, not half of them rewritten.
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

    // Puts the file in place (within a set: holds it for commit_set);
    // false (after the message) when it failed, and the file that was
    // there is left as it was.
    bool close();
    // Drops the text: nothing is written, now or at destruction.
    void discard() { closed_ = true; }

    // The line printed for a file that cannot be written (error: the
    // errno of the step that failed).
    static std::string cannot_write_message(const std::string &path, int error);
    // The line printed for an output that is the input file input.
    static std::string is_input_message(const std::string &path, const std::string &input);
    // The line printed for an output that is the same file as the output
    // written before it in this run.
    static std::string is_output_message(const std::string &path, const std::string &output);
    // Records a file the run reads, so that no output is written over it
    // through another name or a link; clear_inputs() forgets them all,
    // at the start of a run, with the outputs already written.
    static void note_input(const std::string &path);
    static void clear_inputs();
    // Files that could not be put in place since the program started.
    static long failures();

    // From now on close() holds each file; the same name closed again
    // replaces what it held (the run's own rewrite).
    static void begin_set();
    // Ends the set: when a file of it that is not there yet cannot be
    // made in its folder, each such is named, then the line
    // set_refused_message(), and nothing is written; else every file is
    // put in place as close() does.  False when any file failed.
    static bool commit_set();
    static std::string set_refused_message();

private:
    static bool put_in_place(const std::string &path, const std::string &text);

    std::string path_;
    std::ostringstream text_;
    bool closed_ = false;
};
