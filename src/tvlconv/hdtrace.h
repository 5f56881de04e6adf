/*
 * hdtrace: the converter's reader record and the routines its sections
 * share.  One run reads one dump (definitions, then values) and
 * writes one waveform-log file through libtvl.
 */
#ifndef HDTRACE_H
#define HDTRACE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "tvl.h"
#include "tvl_store.h"

// Token codes of the readers and section steps.
enum {
    VCD_EOF = -1,
    VCD_ERROR = 256,
    VCD_COMMENT = 257,
    VCD_DATE = 258,
    VCD_ENDDEFINITIONS = 259,
    VCD_SCOPE = 260,
    VCD_TIMESCALE = 261,
    VCD_UPSCOPE = 262,
    VCD_VAR = 263,
    VCD_VERSION = 264,
    VCD_DUMPALL = 265,
    VCD_DUMPON = 266,
    VCD_DUMPOFF = 267,
    VCD_DUMPVARS = 268,
    VCD_END = 269,
    VCD_WORD = 271,
    VCD_NUMBER = 272,
    VCD_TIME = 273,
    VCD_DUMPPORTS = 274,
    VCD_VCDCLOSE = 275,
    VCD_SYNC = 277,
    VCD_DUMPPORTSALL = 278,
    VCD_DUMPPORTSOFF = 279,
    VCD_DUMPPORTSON = 280
};

// Variable-type codes.
enum {
    VT_EVENT = 0,
    VT_INTEGER = 1,
    VT_PARAMETER = 2,
    VT_REAL = 3,
    VT_REG = 4,
    VT_SUPPLY0 = 5,
    VT_SUPPLY1 = 6,
    VT_TIME = 7,
    VT_TRI = 8,
    VT_TRIAND = 9,
    VT_TRIOR = 10,
    VT_TRIREG = 11,
    VT_TRI0 = 12,
    VT_TRI1 = 13,
    VT_WAND = 14,
    VT_WIRE = 15,
    VT_WOR = 16,
    VT_PORT = 17,
    VT_IN = 18,
    VT_INOUT = 19,
    VT_OUT = 20
};

// Largest bit count or element count a declaration may give: beyond it a
// dump is refused rather than allocating for it.
const int64_t VCD_MAX_BITS = 1 << 20;

// Short-table keys run below this.
const size_t kShortCodes = 94 + 94 * 94 + 94 * 94 * 94;

// A table of kShortCodes entries, zero where never written, made on
// first use (ready: false when the system has no room): indexed by
// short-table key, it never grows, and a dump of few codes pays for few
// pages.
template <class T> class VcdShortTable : public TvlPages<T> {
public:
    bool ready() { return this->made() || this->make(kShortCodes, false); }
};

struct VcdArray;

// Texts kept in blocks that never move, so that a record holds one
// pointer for one: a length byte (255: a four-byte length follows), then
// the bytes.
class VcdTextStore {
public:
    const unsigned char *add(const char *text, size_t n);
    // The same, kept by a four-byte handle (never 0) for at(); false,
    // with nothing added, once the store holds 65,535 blocks.
    bool add(const char *text, size_t n, uint32_t *handle);
    const unsigned char *at(uint32_t handle) const
    {
        handle--;
        return blocks_[handle >> 16].get() + (handle & 0xFFFF);
    }
    // Gives back every block but the first, whose room is used again.
    void clear();
    // Takes back the last text added (a declaration dropped).
    void drop_last() { used_ = last_; }

private:
    static constexpr size_t kBlock = kTvlBlockBytes;
    std::vector<TvlBytes> blocks_;
    size_t used_ = kBlock, last_ = kBlock;
};

inline std::string_view vcd_text(const unsigned char *t)
{
    if (t[0] != 255)
        return std::string_view((const char *)t + 1, t[0]);
    uint32_t n;
    std::memcpy(&n, t + 1, 4);
    return std::string_view((const char *)t + 5, n);
}

const uint32_t kNoArchive = 0xFFFFFFFFu;

// One a declaration: a dump may hold millions, so the record holds only
// what the value section needs after the definitions (and the name of
// this scope's records), with the fields that logging a change reads
// first.  (40 bytes.)
struct VcdVar {
    union {
        TvlSignal *signal = nullptr;
        // Once the definitions are complete, for a one-bit net or a
        // register of its own (by_archive), the archive its changes are
        // logged into, so that logging a change reads this record only.
        uint32_t archive;
    };
    // The identifier code: up to seven bytes here, their count in the top
    // byte; a longer one as a pointer to its text in VcdDeclState::idents
    // (the top byte 0).
    uint64_t code = 0;
    union {
        // Only while its scope section is read: its handle in
        // VcdDeclState::names (0 for none).
        uint32_t name = 0;
        // Set once the definitions are complete (vcd_end_definitions): 1
        // + the position in VcdValueState::sorted of the next record of
        // its identifier code to log, 0 for none.
        uint32_t link;
    };
    int left = 0, right = 0;
    int index = 0;
    // 1 + its position in VcdDeclState::exts, 0 for none.
    uint32_t ext = 0;
    unsigned size : 22; // at most VCD_MAX_BITS
    unsigned type : 5;
    // A logging call failed, or it is never logged (a real with a range).
    bool stopped : 1;
    bool has_range : 1;
    bool logged : 1;
    // Its values reach it through another record's archive: it is not
    // logged, only its link is followed.
    bool passes_on : 1;
    bool by_archive : 1;

    VcdVar()
        : size(0), type(0), stopped(false), has_range(false), logged(false), passes_on(false),
          by_archive(false)
    {
    }

    std::string_view ident() const
    {
        if (unsigned n = (unsigned)(code >> 56))
            return std::string_view(reinterpret_cast<const char *>(&code), n);
        return code ? vcd_text(reinterpret_cast<const unsigned char *>(code)) : std::string_view();
    }
    // Whether the code is a pointer into VcdDeclState::idents.
    bool code_stored() const { return code && !(code >> 56); }
    bool same_ident(const VcdVar &o) const
    {
        return code == o.code || (code_stored() && o.code_stored() && ident() == o.ident());
    }
};

static_assert(sizeof(VcdVar) == 40, "a record a declaration: keep it small");

// What few records have: the array of an element, the output component
// of a split port.
struct VcdVarExt {
    VcdArray *array = nullptr;
    TvlSignal *signal_out = nullptr;
};

struct VcdArray {
    std::string name;
    int type = 0;
    bool seen = false; // min and max hold the indices seen (any may be -1)
    int min = 0, max = 0;
    int width = 0; // the widest size its elements were declared with
    int direction = -1;
    bool made = false;
    TvlSignal *signal = nullptr;
    TvlSignal *signal_out = nullptr;
    uint64_t order = 0; // creation order
    // Memories (integer arrays) whose elements take the same identifier
    // codes at the same places share one archive, that of the first of
    // them made: `shared_with` (null for none).  `code_shared` marks a
    // memory an element code of which some other memory element has too.
    bool code_shared = false;
    VcdArray *shared_with = nullptr;
};

// The scanner's input (vcd_scan): the file, our read buffer refilled by
// blocks, the inflate state of a gzip input, the push-back stack, and
// what the definitions section has set up.  A gzip input is inflated here
// rather than through gzread, so that the bytes before a corrupt spot are
// still read and the fault is reported with zlib's reason at the line
// where the good data ends.
enum VcdGzState { GZ_NONE, GZ_PROBE, GZ_INFLATE, GZ_MEMBER_END };
struct VcdScanState {
    FILE *file = nullptr;
    unsigned char buf[1 << 16];
    size_t buf_pos = 0, buf_len = 0;
    bool eof = false;
    VcdGzState gz = GZ_NONE;
    z_stream z{};
    unsigned char zin[1 << 16];
    bool zin_eof = false;
    std::string gz_fault; // set once the compressed data broke
    std::vector<int> push_back;
    bool timescale_seen = false;
    int time_exponent = 0;
    TvlRegion *root_region = nullptr;
    int scope_depth = -99;
    std::string region_name; // the region being made
};

// A scope section's records by identifier code and name, for the repeat
// test: open addressing over {hash, record} slots, so that a probe reads
// a record only when its hash matches, and growing reads none.
struct VcdKeyIndex {
    struct Slot {
        uint64_t hash = 0;
        const VcdVar *record = nullptr;
    };
    std::vector<Slot> slots; // empty, or a power of two at most half full
    size_t count = 0;
};

// The declarations read so far (vcd_var): the records' owners and this
// section's arrays.  The section's records and arrays are also indexed by
// key, so that a declaration finds its repeat or its array at once even
// in a scope of a million variables.
struct VcdDeclState {
    // The accepted declarations, in order; records stay in place as it
    // grows.
    TvlBlockStore<VcdVar> var_store;
    TvlBlockStore<VcdVarExt> exts;
    VcdTextStore idents; // the records' identifier codes of eight bytes or more
    VcdTextStore names;  // the names of this section's records
    std::vector<std::unique_ptr<VcdArray>> array_store;
    std::vector<VcdArray *> arrays; // this section's, oldest first
    // This section's arrays by name: [1] the integer ones, [0] the others.
    std::unordered_map<std::string, VcdArray *> arrays_by_name[2];
    // This section's records by identifier code and name (without
    // -keep_repeats only).
    VcdKeyIndex section_keys;
    // The section's first record of each short code (by vcd_short_code),
    // and the codes set there, up to kCodesListed of them (else
    // codes_unlisted): a code met once in a section has no repeat, so only
    // codes met again, and long ones, go to section_keys.  An entry is
    // kInKeys once its code's records are there.
    static constexpr size_t kCodesListed = 4096;
    VcdShortTable<const VcdVar *> code_first;
    std::vector<uint32_t> code_first_set;
    bool codes_unlisted = false;
    // With split_io, the names of the components made in each region:
    // [0] the input components, [1] the output ones, each with the name
    // of its port, so that no made name is also a component of another
    // port (port x's x__o and port x__o's own input component).
    std::unordered_map<const TvlRegion *, std::unordered_map<std::string, std::string>[2]>
        split_names;
    std::string name_buffer;  // the name of the declaration being read
    size_t section_first = 0; // index in var_store
    int line = 0;             // where the declaration being read starts
};

inline VcdArray *vcd_array_of(const VcdDeclState &st, const VcdVar *r)
{
    return r->ext ? st.exts[r->ext - 1].array : nullptr;
}
inline TvlSignal *vcd_signal_out(const VcdDeclState &st, const VcdVar *r)
{
    return r->ext ? st.exts[r->ext - 1].signal_out : nullptr;
}

// Numbers of identifier codes -> positions in VcdValueState::sorted:
// open addressing over position + 1 (0 for an empty slot), a slot's number
// read again from its record's code, so that a slot costs four bytes.  Runs
// of 64 consecutive numbers stay together in the table, so that codes
// looked up in the order simulators number them read it from front to back.
struct VcdCodeIndex {
    std::vector<uint32_t> slots; // empty, or a power of two at most half full
    size_t count = 0;
};

// The value section (vcd_value): records by identifier code and the
// change being read.
enum VcdChangeKind { CHANGE_SCALAR, CHANGE_VECTOR, CHANGE_PORT };
struct VcdValueState {
    TvlPages<VcdVar *> sorted;
    // Identifier code -> position of its group's first record in `sorted`,
    // for codes longer than short_index takes: those of up to nine
    // printable characters by their number (long_index), any other by text.
    VcdCodeIndex long_index;
    std::unordered_map<std::string, size_t> group_index;
    // Identifier codes of up to three printable characters (what
    // simulators write for the first 830,000 variables) index a table
    // directly; longer ones go through the hash index.  Entries hold a
    // position plus one, 0 for none.
    VcdShortTable<uint32_t> short_index;
    double prev_time = 0;
    unsigned scalar_code = 0, out_code = 0;
    std::string value, str0, str1;
    std::vector<unsigned char> codes; // a net vector's codes, left to right
    VcdChangeKind change = CHANGE_SCALAR;
};

// How often a message of one form and text came (hdtrace_main): after
// the first few, the rest are counted and their number given once.
struct VcdMessageKind {
    int shown = 0;
    int64_t more = 0;
    int last_line = 0; // of the last one counted
};

// The state of one conversion: the settings from the command line, where
// messages point, and what the definitions have built.  One record is
// made by main and passed to every routine that needs it; the
// converter keeps no state outside it.
struct VcdReader {
    bool split_io = false;
    std::string split_in_ext, split_out_ext = "__o";
    bool nocase = false, keep_repeats = false, read_stdin = false, gzip_input = false;
    std::string input_name, output_name;
    std::string message_file;
    int message_line = 0;
    // Per form (FATAL, ERROR, WARNING), the messages by text, and in
    // the order they first came.
    std::unordered_map<std::string, VcdMessageKind> message_kinds[3];
    std::vector<std::pair<int, const std::string *>> message_order;
    // The kind printed or counted last, which a flood repeats.
    int last_form = -1;
    const std::string *last_text = nullptr;
    VcdMessageKind *last_kind = nullptr;
    int64_t end_time = 0;

    TvlFile *tvl_file = nullptr;
    TvlRegion *current_region = nullptr;
    int dump_mode = 0; // 0 undecided, 1 VCD, 2 extended VCD
    bool dumpports_seen = false;
    std::string token; // the last token read

    VcdScanState scan;
    VcdDeclState decls;
    VcdValueState values;
};

// Character classes of the waveform-log library (constant).
inline const uint32_t *const vcd_char_class = ext_char_map_fn();

inline bool vcd_is_space(int c)
{
    return c >= 0 && (vcd_char_class[c] & 0x48);
}
inline bool vcd_is_digit(int c)
{
    return c >= 0 && (vcd_char_class[c] & 0x04);
}
inline int vcd_lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// An identifier code of printable characters as a number in base 94,
// the first character counting least, as in the codes simulators write
// one after another ("!", "\"", ... "~", "!!", "\"!", ...): tables
// indexed by it are then read from front to back as a dump's changes come
// in declaration order.  -1 for a code with any other character.
inline int64_t vcd_code_digits(const char *p, size_t n)
{
    int64_t v = 0;
    for (size_t i = n; i-- > 0;) {
        unsigned c = (unsigned char)p[i];
        if (c < 33 || c > 126)
            return -1;
        v = v * 94 + (c - 33);
    }
    return v;
}

// The short-table key of an identifier code of one to three printable
// characters (the codes of each length after the shorter ones), -1 for
// any other.
inline int64_t vcd_short_code(const char *p, size_t n)
{
    if (n == 0 || n > 3)
        return -1;
    int64_t v = vcd_code_digits(p, n);
    constexpr int64_t base[4] = {0, 0, 94, 94 + 94 * 94};
    return v < 0 ? -1 : base[n] + v;
}

// Messages: the three forms; line 0 means the current line.  Of one form
// and text, the first kMessagesOfAKind are printed; the others are
// counted, and hdtrace_report_counts gives their number when the run ends.
const int kMessagesOfAKind = 10;
[[noreturn]] void hdtrace_fatal(VcdReader *rd, const std::string &text, int line = 0);
int hdtrace_error(VcdReader *rd, const std::string &text, int line = 0);
// The same ERROR `times` times over, at the current line.
void hdtrace_errors(VcdReader *rd, const std::string &text, int64_t times);
int hdtrace_warning(VcdReader *rd, const std::string &text, int line = 0);
// ERROR form, then the process ends with `status`.
[[noreturn]] void hdtrace_error_exit(VcdReader *rd, const std::string &text, int status);
// One line for each message kind some of which were only counted:
// "... N more like this" after its text, at the line of the last one.
void hdtrace_report_counts(VcdReader *rd);
[[noreturn]] void hdtrace_library_failure(VcdReader *rd, const char *call);
[[noreturn]] void hdtrace_out_of_memory(VcdReader *rd);

// Scanner (vcd_scan.cpp).
bool vcd_open_input(VcdReader *rd, const std::string &name);
void vcd_close_input(VcdReader *rd);
void vcd_reset_scanner(VcdReader *rd);
int vcd_getc(VcdReader *rd);
int vcd_skip_space(VcdReader *rd);
// The next word when it lies whole in the input buffer (white space before
// it skipped, the one after it left unread): valid until the next read.
// False, with nothing read, otherwise.
bool vcd_peek_word(VcdReader *rd, const char **word, size_t *len);
// Likewise for a number of 1 to 15 digits that the input buffer holds
// whole, followed by neither a digit nor '-'.
bool vcd_peek_time(VcdReader *rd, int64_t *value);
void vcd_push_back(VcdReader *rd, int c);
int vcd_read_keyword(VcdReader *rd);
int vcd_read_word(VcdReader *rd);
int vcd_read_number(VcdReader *rd);
int vcd_skip_to_end(VcdReader *rd, int code);
bool vcd_plain_identifier(std::string_view text);
int vcd_definitions_step(VcdReader *rd);

// Declarations (vcd_var.cpp).
void vcd_reset_vars(VcdReader *rd);
int vcd_read_var(VcdReader *rd);
void vcd_complete_section(VcdReader *rd);
// Parses a number token like atoi; false when it does not fit in an int.
bool vcd_number_value(const std::string &text, int *out);

// Values (vcd_value.cpp).
void vcd_reset_values(VcdReader *rd);
int vcd_end_definitions(VcdReader *rd);
int vcd_run_values(VcdReader *rd);

int hdtrace_main(VcdReader *rd, int argc, char **argv);
int hdtrace_convert(VcdReader *rd, const std::string &input_name);

#endif
