// The streaming form of the top-level wrapper <dir><base>.v and the flow
// module <dir><base>_flow.v it instantiates: a streaming sink in front of
// the core and a streaming source behind it, each optionally behind a
// slave FIFO.
#pragma once

#include <string>

class struct_writer_fir;

// Settings the two files take beside the core writer's fields.
struct stream_setup {
    int meridel_in = 0; // 0 master, 1 slave
    int meridel_out = 0;
    int clocks_per_input = 0;
    int clocks_per_output = 0;
    bool multi_rate_core = false; // the core is <base>_st_wr
};

std::string streaming_top_text(const struct_writer_fir &w, const stream_setup &s);
std::string flow_module_text(const struct_writer_fir &w, const stream_setup &s);
std::string flow_module_path(const struct_writer_fir &w);
// Both write through their own file; the top goes to top_wrapper_path().
void write_streaming_top(const struct_writer_fir &w, const stream_setup &s);
void write_flow_module(const struct_writer_fir &w, const stream_setup &s);
