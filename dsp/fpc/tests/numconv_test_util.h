/*
 * Helpers of the numconv tests: a scratch directory, a run of the built
 * program with its output captured, and a reader of the graph dump that
 * NUMCONV_GRAPH_DUMP makes the program write.
 */
#ifndef NUMCONV_TEST_UTIL_H
#define NUMCONV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace nctest {

using testsupport::read_file;
using testsupport::write_file;

inline bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

using ScratchDir = testsupport::ScratchDir;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

/* In a forked child: runs argv[0] with the arguments; never returns. */
[[noreturn]] inline void exec_argv(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

/* The exit status of a child, or 128 and the signal that ended it. */
inline int wait_status(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

/* Starts argv[0] with the arguments in `dir`, standard output and error to
 * files there; NUMCONV_GRAPH_DUMP names `dump` when it is not empty. */
inline pid_t start_program(const std::string &dir, const std::vector<std::string> &argv,
                           const std::string &dump = "")
{
    std::string out = dir + "/.stdout", err = dir + "/.stderr";
    if (!dump.empty())
        unlink(dump.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (!dump.empty())
            setenv("NUMCONV_GRAPH_DUMP", dump.c_str(), 1);
        else
            unsetenv("NUMCONV_GRAPH_DUMP");
        exec_argv(argv);
    }
    return pid;
}

inline RunResult finish_program(pid_t pid, const std::string &dir)
{
    RunResult r;
    r.status = wait_status(pid);
    r.out = read_file(dir + "/.stdout");
    r.err = read_file(dir + "/.stderr");
    return r;
}

inline RunResult run_program(const std::string &dir, const std::vector<std::string> &argv,
                             const std::string &dump = "")
{
    return finish_program(start_program(dir, argv, dump), dir);
}

struct Input {
    int width = 0;
    bool constant = false;
    std::string kind;
    double value = 0;
    int src = -1;
};

struct Node {
    int index = -1;
    std::map<std::string, std::string> attr;
    std::vector<Input> in;
    std::vector<std::pair<int, int>> edges;
    std::string name() const { return attr.at("name"); }
    std::string type() const { return attr.at("type"); }
    std::string core() const { return attr.at("core"); }
    /* variable, operation, cast, norm or delay; a variable's name may be
     * any of these. */
    std::string kind() const { return attr.at("kind"); }
    int num(const std::string &key) const { return std::stoi(attr.at(key)); }
};

struct Graph {
    int capacity = 0;
    int max_latency = 0;
    std::map<int, Node> nodes;
    std::vector<std::string> tokens;
    std::map<std::string, int> settings;

    const Node *find(const std::string &name) const
    {
        for (const auto &kv : nodes)
            if (kv.second.name() == name)
                return &kv.second;
        return nullptr;
    }
    std::vector<const Node *> named(const std::string &name) const
    {
        std::vector<const Node *> v;
        for (const auto &kv : nodes)
            if (kv.second.name() == name)
                v.push_back(&kv.second);
        return v;
    }
    const Node &at(int i) const { return nodes.at(i); }
    bool is_input(const Node &n) const
    {
        return n.in.size() == 1 && n.in[0].src < 0 && !n.in[0].constant;
    }
    bool is_output(const Node &n) const { return n.edges.empty(); }
};

/* The section of the dump for one stage ("build" or "final"); the token
 * list comes with every stage. */
inline Graph read_graph(const std::string &dump, const std::string &stage)
{
    Graph g;
    std::istringstream in(read_file(dump));
    std::string line;
    bool inside = false;
    Node *cur = nullptr;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "tokens") {
            inside = false;
            continue;
        }
        if (word == "token") {
            g.tokens.push_back(line.substr(6));
            continue;
        }
        if (word == "graph") {
            std::string s, k;
            ls >> s;
            inside = s == stage;
            if (inside)
                ls >> k >> g.capacity >> k >> g.max_latency;
            continue;
        }
        if (!inside)
            continue;
        if (word == "settings") {
            std::string kv;
            while (ls >> kv) {
                auto eq = kv.find('=');
                g.settings[kv.substr(0, eq)] = std::stoi(kv.substr(eq + 1));
            }
        } else if (word == "node") {
            int idx;
            ls >> idx;
            cur = &g.nodes[idx];
            cur->index = idx;
            std::string kv;
            while (ls >> kv) {
                auto eq = kv.find('=');
                cur->attr[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
        } else if (word == "in" && cur) {
            Input i;
            int port;
            std::string w, what;
            ls >> port >> w >> what;
            i.width = std::stoi(w.substr(6));
            if (what == "const") {
                i.constant = true;
                ls >> i.kind >> i.value;
            } else if (what == "src") {
                ls >> i.src;
            }
            cur->in.push_back(i);
        } else if (word == "edge" && cur) {
            int n, p;
            ls >> n >> p;
            cur->edges.emplace_back(n, p);
        }
    }
    return g;
}

/* Compiles one source text; the dump and outputs stay in the directory. */
struct Compile {
    ScratchDir dir;
    RunResult run;
    std::string dump;
    Compile(const std::string &source, std::vector<std::string> options = {},
            const std::string &name = "prog.c")
    {
        write_file(dir.file(name), source);
        dump = dir.file("graph.dump");
        std::vector<std::string> argv = {NUMCONV_BIN, name};
        argv.insert(argv.end(), options.begin(), options.end());
        run = run_program(dir.path(), argv, dump);
    }
    Graph graph(const std::string &stage = "final") const { return read_graph(dump, stage); }
};

} // namespace nctest

#endif
