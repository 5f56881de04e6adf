// Parameter file reader and file naming of the settings record.
#include "para_read.h"

#include "../coef/coef_gen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

// Only the last dot counts: "fir.v2.txt" gives "fir.v2", and ".txt" gives an empty name.
std::string para_read::base_name() const
{
    std::string::size_type dot = design_file.rfind('.');
    return dot == std::string::npos ? design_file : design_file.substr(0, dot);
}

std::string para_read::base_path() const
{
    // No separator is added, so design_dir must end in its own '/': "out" and "fir.txt" would give
    // "outfir".
    return design_dir + base_name();
}

namespace {

// One word-valued key: its words in code order.
struct word_key {
    const char *key;
    int32_t para_read::*field;
    // Ends with nullptr, which stops the scan in take_word. A word's position is the code stored
    // in the field.
    const char *const *words;
};

// These positions must match the BLANK_GEN_ enum in the header; the same holds for the conversion,
// data type, rate and meridel lists and their enums. Reordering a list changes what existing
// parameter files mean.
const char *const blank_gen_words[] = {"READ", "GEN", "BLANK", nullptr};
const char *const conv_words[] = {"NONE", "AUTO", "MANU", "FRAC", nullptr};
const char *const data_type_words[] = {"SGN", "USN", "SBF", nullptr};
// The driver's apply_output_trim takes code 1 as saturation here and as rounding in the next list.
const char *const msb_words[] = {"MSB_TRN", "MSB_SAT", nullptr};
const char *const lsb_words[] = {"LSB_TRN", "LSB_RND", nullptr};
const char *const rate_words[] = {"RATE_CTRL_ON", "RATE_CTRL_OFF", "RATE_CTRL_MRL", nullptr};
const char *const meridel_words[] = {"MASTER", "SLAVE", nullptr};
const char *const flt_words[] = {"LPF", "HPF", "BPF", "BRJ", "RC", "RRC", nullptr};
const char *const win_words[] = {"NON", "HAN", "HAM", "BLK", nullptr};

const word_key word_keys[] = {
    {"blank_gen", &para_read::blank_gen, blank_gen_words},
    {"coef_conv_sel", &para_read::coef_conv_sel, conv_words},
    {"data_type", &para_read::data_type, data_type_words},
    {"out_msb_rad", &para_read::out_msb_rad, msb_words},
    {"out_lsb_rad", &para_read::out_lsb_rad, lsb_words},
    {"rate_ctrl", &para_read::rate_ctrl, rate_words},
    {"meridel_out", &para_read::meridel_out, meridel_words},
    {"meridel_in", &para_read::meridel_in, meridel_words},
};

struct int_key {
    const char *key;
    int32_t para_read::*field;
};

// Each key must be spelled exactly as in the file, as the comparison is case-sensitive. Fields of
// another type than int32_t cannot be listed and are handled one by one in read_param_text.
const int_key int_keys[] = {
    {"coef_bit_width", &para_read::coef_bit_width},
    {"coef_sbf_left", &para_read::coef_sbf_left},
    {"coef_sbf_right", &para_read::coef_sbf_right},
    {"in_bit_width", &para_read::in_bit_width},
    {"in_sbf_lt", &para_read::in_sbf_lt},
    {"in_sbf_rt", &para_read::in_sbf_rt},
    {"num_ch", &para_read::num_ch},
    {"out_calc_basis", &para_read::out_calc_basis},
    {"out_full_chk", &para_read::out_full_chk},
    {"out_lose_lsb", &para_read::out_lose_lsb},
    {"out_lose_msb", &para_read::out_lose_msb},
    {"out_sbf_chk", &para_read::out_sbf_chk},
    {"poly_type", &para_read::poly_type},
    {"poly_fact", &para_read::poly_fact},
    {"arch_struct_sel", &para_read::arch_struct_sel},
    {"arch_data_store", &para_read::arch_data_store},
    {"arch_coef_store", &para_read::arch_coef_store},
    {"arch_no_ctrl", &para_read::arch_no_ctrl},
    {"arch_num_mbs", &para_read::arch_num_mbs},
    {"arch_no_sym", &para_read::arch_no_sym},
    {"arch_reload_coef", &para_read::arch_reload_coef},
    {"arch_reload_coef_sgl_clock", &para_read::arch_reload_coef_sgl_clock},
    {"num_cycles", &para_read::num_cycles},
    {"num_bank_set", &para_read::num_bank_set},
    {"arch_pipeline", &para_read::arch_pipeline},
    {"device_family", &para_read::device_family},
    {"use_dsp_block", &para_read::use_dsp_block},
    {"m_file_gen", &para_read::m_file_gen},
    {"ver_file_gen", &para_read::ver_file_gen},
    {"vec_file_gen", &para_read::vec_file_gen},
    {"blank_num_sys", &para_read::blank_num_sys},
    {"is_reg_test", &para_read::is_reg_test},
    {"netlist_only", &para_read::netlist_only},
    {"fir_bit_width", &para_read::netlist_only},
    {"petrafix_selected", &para_read::petrafix_selected},
};

// The token stream of a parameter file.  Numbers are extracted straight
// from the stream, so whatever follows a number stays for the next token.
// A number that cannot be read gives 0 and its token is skipped, so the
// loop always moves on.
class token_stream {
public:
    explicit token_stream(const std::string &text) : in(text) {}

    // At the end of the text this returns false and leaves tok as it was.
    bool next(std::string &tok) { return bool(in >> tok); }
    void skip()
    {
        std::string t;
        in >> t;
    }

    // Reads one value of type T. As an int32_t, "12.5" gives 12 and leaves ".5" as the next token,
    // which matches no key. "abc", or a number too large for T, gives 0 and is passed over whole.
    template <class T> T number()
    {
        T v{};
        // Remembered because a failed extraction may already have consumed characters, such as the
        // '-' of "-x"; skip() must start from the whole token.
        std::streampos at = in.tellg();
        if (in >> v)
            return v;
        if (in.eof() && !in.bad()) {
            // At the end nothing was there to read; keep the stream ended.
            in.clear(std::ios::eofbit);
            return T{};
        }
        // The fail state has to go first, since seekg does nothing on a failed stream.
        in.clear();
        in.seekg(at);
        skip();
        return T{};
    }

private:
    std::istringstream in;
};

} // namespace

std::string para_read::param_file_path() const
{
    return base_path() + "_silent_param.txt";
}

// Gathers the whole file in memory and parses only after the last read succeeded, so a failure
// part way leaves the record and the store untouched.
int para_read::read_param_file(coef_gen &store)
{
    const int fd = ::open(param_file_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A directory opens but does not read.
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        // A device or an endless source is no parameter file: far more
        // than any real one holds, and it is refused.
        if (text.size() + size_t(n) > max_param_file_bytes) {
            ::close(fd);
            return EFBIG;
        }
        text.append(buf, size_t(n));
    }
    ::close(fd);
    read_param_text(text, store);
    return 0;
}

// Takes one token as a key and looks it up in word_keys, then int_keys, then the chain below. A
// token that matches nothing is dropped alone, so the separator and value of an unknown key are
// tried as keys in turn. Keys act in file order, and a repeated setting overwrites the earlier
// one.
void para_read::read_param_text(const std::string &text, coef_gen &store)
{
    token_stream ts(text);
    is_reg_test = 0;
    // Stays 0 until a set is started. The driver loads specs from 1 upwards, so keys stored before
    // the first set go to a slot it does not load.
    int k = 0; // the set that spec keys are stored into
    std::string key;

    // Consumes one token whether or not it is known. An unknown word leaves field unchanged and
    // returns false.
    auto take_word = [&](const char *const *words, int32_t &field) {
        std::string w;
        ts.next(w);
        for (int i = 0; words[i]; ++i)
            if (w == words[i]) {
                field = i;
                return true;
            }
        return false;
    };
    auto start_set = [&]() {
        store.add_set();
        // Sets past the limit all share slot MAX_SETS + 1, which bounds the index while
        // get_set_starts() keeps the real count. The driver's check_store_limits refuses the run
        // when that count exceeds MAX_SETS.
        k = int(store.get_set_starts() > coef_gen::MAX_SETS + 1 ? coef_gen::MAX_SETS + 1
                                                                : store.get_set_starts());
    };

    while (ts.next(key)) {
        bool done = false;
        for (const word_key &wk : word_keys)
            if (key == wk.key) {
                // Drops the separator unseen. It must stand alone between blanks: "num_ch = 4" is
                // read, but "num_ch=4" is a single token that matches no key.
                ts.skip();
                take_word(wk.words, this->*wk.field);
                done = true;
                break;
            }
        if (done)
            continue;
        for (const int_key &ik : int_keys)
            if (key == ik.key) {
                ts.skip();
                // Unlike an unknown word, which keeps the old setting, an unreadable number sets
                // the field to 0.
                this->*ik.field = ts.number<int32_t>();
                done = true;
                break;
            }
        if (done)
            continue;

        if (key == "coef_pow2") {
            ts.skip();
            // Goes through a local because take_word fills an int32_t and coef_pow2 is a uint8_t.
            int32_t v = coef_pow2;
            const char *const words[] = {"FALSE", "TRUE", nullptr};
            if (take_word(words, v))
                coef_pow2 = uint8_t(v);
        } else if (key == "vec_clk_per") {
            ts.skip();
            vec_clk_per = ts.number<float>();
        } else if (key == "fc_version") {
            ts.skip();
            fc_version = ts.number<float>();
        } else if (key == "length") {
            // Handled ahead of the blank_gen test below, as a READ run needs its tap count too.
            // blank_gen must already have been read for the right branch to be taken. With several
            // sets the last length becomes the tap count, and check_store_limits refuses GEN sets
            // whose lengths differ from it.
            ts.skip();
            int32_t n = ts.number<int32_t>();
            store.current.set_length(n);
            store.set_tap_count(n);
            if (blank_gen == BLANK_GEN_BLANK) {
                // Provisional: the driver's blank_sets assigns both fields again from the tap
                // count and num_bank_set.
                blank_length = n;
                blank_num_set = k;
            } else if (blank_gen == BLANK_GEN_GEN) {
                store.store_spec(k);
            }
        } else if (blank_gen <= 0) {
            // Set keys are honoured only once blank_gen says GEN or BLANK.
            continue;
        } else if (key == "---new_set---") {
            start_set();
        } else if (key == "set_#") {
            ts.skip();
            // The number in the file is read and dropped. Sets are numbered by order of
            // appearance, so a first block marked 5 is still set 1.
            ts.number<int32_t>();
            start_set();
        } else if (key == "---end_set---") {
            store.store_spec(k);
        } else if (key == "alpha") {
            ts.skip();
            store.current.set_alpha(double(ts.number<int32_t>()));
            // Stored after every key, not just at the end marker, so a block without its end line
            // keeps what was read.
            store.store_spec(k);
        } else if (key == "fc1" || key == "fc2" || key == "samp_rate") {
            ts.skip();
            double v = ts.number<double>();
            if (key == "fc1")
                store.current.set_fc1(v);
            else if (key == "fc2")
                store.current.set_fc2(v);
            else
                store.current.set_samp_rate(v);
            store.store_spec(k);
        } else if (key == "flt_type" || key == "win_type") {
            ts.skip();
            int32_t v = 0;
            bool flt = key == "flt_type";
            // An unknown word leaves the type in store.current as it was; the spec is stored
            // either way.
            if (take_word(flt ? flt_words : win_words, v)) {
                if (flt)
                    store.current.set_flt_type(v);
                else
                    store.current.set_win_type(v);
            }
            store.store_spec(k);
        }
    }
}
