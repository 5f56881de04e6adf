// The plain top-level wrapper <dir><base>.v: module <base>, passing the
// core's ports through to the user.
#pragma once

#include <string>

class struct_writer_fir;

// The text of the wrapper.  accum_width is the filter's full output width
// (the settings' fir_bit_width); multi_rate_core is true when the core is
// wrapped by the multi-rate wrapper <base>_st_wr.
std::string top_wrapper_text(const struct_writer_fir &w, int accum_width, bool multi_rate_core);
// <base>: the core module name cut at its last '_'.
std::string top_module_name(const struct_writer_fir &w);
// <dir><base>.v, where <base> is the core module name cut at its last '_'.
std::string top_wrapper_path(const struct_writer_fir &w);
void write_top_wrapper(const struct_writer_fir &w, int accum_width, bool multi_rate_core);
