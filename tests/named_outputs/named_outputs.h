// The files every program writes, for the one table that runs each of them
// against every kind of path a user can name (test_named_outputs.cpp).
// A program joins with a file of its own in this folder that declares its
// writers with NAMED_WRITER; the table picks every such file up.
#ifndef KVO_NAMED_OUTPUTS_H
#define KVO_NAMED_OUTPUTS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace named_outputs {

// The word in `args` that stands for the named file.
const char kOut[] = "@OUT@";

struct Writer {
    // The row's name: letters, digits and '_' ("hddelay_output").
    std::string id = {};
    // The program, under the build's bin folder ("../tests/x" for a
    // test-side program), or an absolute path (tclsh for a script).
    std::string program = {};
    // Builds the run's inputs in dir (an empty scratch folder).
    std::function<void(const std::string &dir)> setup = {};
    // The arguments; kOut where the named file goes (a writer with `fixed`
    // names none).
    std::vector<std::string> args = {};
    // A file the program writes under a name of its own, relative to dir
    // ("work/_info", "tarvenix.ini"), instead of one named on the command
    // line.
    std::string fixed = {};
    // Appended by the program to the word that stands for kOut to name its
    // file (dtm_write_archive writes "<base>.ddb"): the named file is then
    // the word with this suffix.
    std::string suffix = {};
    // Written into the named file before a run that finds it there; a file
    // the program reads back before rewriting it must be one it accepts.
    std::string old = "old contents\n";
    // An input of the run (or another file it writes), relative to dir: the
    // named file as a link to it and as a hard link to it must be refused.
    // Empty: no such cells.
    std::string input = {};
    // The environment of every run; "@DIR@" in a value is the run's folder.
    std::map<std::string, std::string> env = {};
    // Whether the file a good run writes is the same bytes wherever the
    // run happens (else it is only checked to be new).
    bool same_bytes = true;
    // With `fixed`: whether the program reads the file before it rewrites
    // it (a catalogue, a configuration file).  A file it only writes, under
    // a name it forms itself, takes the cells of a named output: nothing
    // there before a new name, a dangling link, a link to an input, a FIFO
    // that gets the file.
    bool reads_back = true;
    // Whether a good run writes no bytes into it (hdclone's error log): a
    // full device or a full disk cannot stop such a run, and a FIFO's
    // reader gets nothing.
    bool empty = false;
    // The status of a good run on a null device (a file read back there
    // reads empty, which a program may rightly refuse).
    int null_status = 0;
    // Whether the file is a stream (a trace, a log, a child's output): it is
    // written where it is as the run goes, so that a stopped run leaves
    // what it wrote (the stop comes at the stream's close), a run that
    // fails leaves what was written up to the failure, and a FIFO without a
    // reader is refused at once.  Else it is a result, replaced whole.
    bool stream = false;
    // Why a good run must write into the folder of its file besides the
    // file (a lock it takes there), so that in a folder the user may not
    // write the run is refused, the old file whole.  Empty: the file is
    // then written in place.
    std::string folder_writes = {};
    // Cells that do not apply to this file, by name ("FullDisk"), each
    // with the reason.
    std::map<std::string, std::string> skip = {};
};

std::vector<Writer> &writers();

struct Registration {
    explicit Registration(Writer w) { writers().push_back(std::move(w)); }
};

} // namespace named_outputs

#define NAMED_OUTPUTS_CAT2(a, b) a##b
#define NAMED_OUTPUTS_CAT(a, b) NAMED_OUTPUTS_CAT2(a, b)
// NAMED_WRITER({...}); declares one writer.
#define NAMED_WRITER(...)                                                                          \
    static ::named_outputs::Registration NAMED_OUTPUTS_CAT(named_writer_, __LINE__)(               \
        ::named_outputs::Writer __VA_ARGS__)

#endif
