/*
 * tvldump: prints a waveform-log file as text.  First the time exponent,
 * the regions and the signals (with the archive behind each slot), then
 * one line per signal whose value was logged at a time, in signal order:
 * "<time> <full name> <value>", and last "end <time>".  Every count and
 * index read from the file is checked before it is used.
 */
#include "namedfile.h"
#include "tvl_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Thrown through bad() from any depth of the reader and caught in main, which prints the text
// after the file name and ends with status 1. No reader has to return an error code, and unwinding
// runs the destructor of Dump, which closes the file.
struct DumpError {
    std::string text;
};

// Being noreturn lets get_varint end on this call without a return value, and lets callers use a
// checked value straight after the test.
[[noreturn]] void bad(const std::string &text)
{
    throw DumpError{text};
}

// The path is built from the parent's path and the name. The root's path stays empty, so its name
// is not part of any full name.
struct Region {
    uint32_t parent;
    int kind;
    std::string name, path;
};
struct Type {
    int kind, left, right, flag;
    uint32_t element;
};
// A slot is one entry of archives: a net has one for each bit of its width, every other signal
// exactly one. Slot 0 is the rightmost bit when printed. Several signals, or several slots, may
// name the same archive.
struct Signal {
    std::string path;
    int type; // -1 event
    std::vector<uint32_t> archives;
};
// The last value logged for one archive. Which field counts depends on the record that set it:
// code for nets, words for registers (pairs of a value word and an unknown word, lowest 32 bits
// first), real for reals. These stay from one time step to the next, because a net prints all its
// bits when just one has changed; the memory elements are dropped after each step.
struct Archive {
    bool set = false;
    unsigned code = 0;
    std::vector<uint32_t> words;
    double real = 0;
    struct MemTouch {
        uint32_t element, value, unknown;
    };
    std::vector<MemTouch> mem_touched; // elements written in this time step
    // Element -> its place in mem_touched, so that a step writing a whole
    // memory costs no search per element.
    std::unordered_map<uint32_t, size_t> mem_place;
    std::vector<uint32_t> signals;
};

// The bounds are inclusive and may run either way: [7:0] and [0:7] both give 8. The sum is done in
// 64 bits because the bounds come from the file and their difference may not fit an int.
int64_t width(const Type &t)
{
    return t.left > t.right ? (int64_t)t.left - t.right + 1 : (int64_t)t.right - t.left + 1;
}

// The low two bits of a code pick the letter: 216 gives 0, 217 gives 1, 2 gives z and 219 gives x.
// The higher bits hold the two strength digits that flush prints.
char net_letter(unsigned code)
{
    return "01zx"[code & 3];
}

// Writes n bits, highest first. Bit i is in word pair i / 32, so bit 35 is bit 3 of words[2] and
// words[3]. With the unknown bit clear the value bit gives 0 or 1; with it set, 0 means z and 1
// means x.
std::string reg_bits(const std::vector<uint32_t> &words, int64_t n)
{
    std::string s;
    s.reserve((size_t)n);
    for (int64_t i = n - 1; i >= 0; i--) {
        size_t p = (size_t)(i / 32) * 2;
        uint32_t m = 1u << (i % 32);
        // The logged value can be shorter than the declared width, or absent altogether; the bits
        // it lacks print as x.
        if (p + 1 >= words.size()) {
            s.push_back('x');
            continue;
        }
        bool v = words[p] & m, u = words[p + 1] & m;
        s.push_back(u ? (v ? 'x' : 'z') : (v ? '1' : '0'));
    }
    return s;
}

// One dump of one file: what the header declared and what the value
// stream has logged in the time step being read.
class Dump {
public:
    ~Dump()
    {
        if (fp_)
            std::fclose(fp_);
    }
    // Prints the file; 1 when it cannot be opened.  A file that breaks
    // its format throws DumpError.
    int run(const char *path);

private:
    FILE *fp_ = nullptr;
    long file_size_ = 0;
    uint32_t narchives_ = 0;
    std::vector<Region> regions_;
    std::vector<Type> types_;
    std::vector<Signal> signals_;
    std::vector<Archive> archives_;
    // One flag per signal, set while the signal is in touched_list_. It keeps a signal from being
    // listed twice in a time step, and flush clears it again.
    std::vector<char> touched_;
    std::vector<uint32_t> touched_list_;
    std::vector<uint32_t> mem_archives_touched_;

    bool read(void *p, size_t n) { return std::fread(p, 1, n, fp_) == n; }
    uint8_t get_u8();
    uint32_t get_u32();
    int64_t get_i64();
    double get_f64();
    uint64_t get_varint();
    std::string get_str();

    void read_regions();
    void read_types();
    void read_signals();
    void read_values();
    void read_record(int tag, Archive &ar, uint32_t a);
    const char *type_name(const Signal &s) const;
    void touch(uint32_t archive);
    void flush(int64_t time);
};

uint8_t Dump::get_u8()
{
    uint8_t b;
    if (!read(&b, 1))
        bad("file is truncated");
    return b;
}
uint32_t Dump::get_u32()
{
    unsigned char b[4];
    if (!read(b, 4))
        bad("file is truncated");
    // Least significant byte first, whatever the byte order of the host. The top byte is widened
    // to unsigned before the shift, since shifting a byte of 128 or more by 24 would overflow an
    // int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
}
int64_t Dump::get_i64()
{
    uint64_t lo = get_u32();
    uint64_t hi = get_u32();
    return (int64_t)(lo | (hi << 32));
}
double Dump::get_f64()
{
    uint64_t u = (uint64_t)get_i64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
// Seven bits a byte, lowest group first, with the top bit set while more follow: the bytes 0x96
// 0x01 give 22 + (1 << 7) = 150. A tenth byte that still asks for more is refused.
uint64_t Dump::get_varint()
{
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t b = get_u8();
        v |= (uint64_t)(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
    }
    bad("bad number in the value stream");
}
std::string Dump::get_str()
{
    uint32_t n = get_u32();
    // Tested before the string is made, so that a damaged length cannot ask for far more memory
    // than the file could fill.
    if ((long)n > file_size_)
        bad("text length beyond the end of the file");
    std::string s(n, '\0');
    if (n && !read(&s[0], n))
        bad("file is truncated");
    return s;
}

const char *Dump::type_name(const Signal &s) const
{
    if (s.type < 0)
        return "event";
    const Type &t = types_[s.type];
    switch (t.kind) {
    case 1:
        return t.flag ? "net-array" : "net";
    case 2:
        return "reg";
    case 3:
        return "integer";
    case 4:
        return "real";
    case 6:
        return "memory";
    default:
        return "?";
    }
}

// Marks the signals that show this archive for the next flush. A net with several changed bits is
// still listed once, and so gets one line for the step.
void Dump::touch(uint32_t archive)
{
    for (uint32_t s : archives_[archive].signals)
        if (!touched_[s]) {
            touched_[s] = 1;
            touched_list_.push_back(s);
        }
}

// Prints the values logged in the step that ends here, then empties the per-step state. It must
// run before the time moves on, as the records read so far belong to the old time. Sorting by
// index gives signal order, whatever order the records came in.
void Dump::flush(int64_t time)
{
    std::sort(touched_list_.begin(), touched_list_.end());
    for (uint32_t si : touched_list_) {
        const Signal &s = signals_[si];
        touched_[si] = 0;
        if (s.type < 0) {
            std::printf("%" PRId64 " %s 1\n", time, s.path.c_str());
            continue;
        }
        const Type &t = types_[s.type];
        const Archive &a0 = archives_[s.archives[0]];
        switch (t.kind) {
        case 1: {
            std::string bits, strengths;
            bool plain = true;
            // From the highest slot down, so the leftmost letter is the highest bit. An archive
            // with no record yet counts as 219 and prints x.
            for (size_t k = s.archives.size(); k > 0; k--) {
                const Archive &a = archives_[s.archives[k - 1]];
                unsigned c = a.set ? a.code : 219;
                bits.push_back(net_letter(c));
                // These four codes print as a bare letter. A single other code in the vector adds
                // the strengths of all its bits: 181 prints as 1 with strength 55, and 216 beside
                // it as 0 with 66.
                if (c != 216 && c != 217 && c != 219 && c != 2)
                    plain = false;
                if (!strengths.empty())
                    strengths.push_back(',');
                strengths.push_back((char)('0' + ((c >> 5) & 7)));
                strengths.push_back((char)('0' + ((c >> 2) & 7)));
            }
            if (plain)
                std::printf("%" PRId64 " %s %s\n", time, s.path.c_str(), bits.c_str());
            else
                std::printf("%" PRId64 " %s %s strength %s\n", time, s.path.c_str(), bits.c_str(),
                            strengths.c_str());
            break;
        }
        case 2:
        case 3:
            std::printf("%" PRId64 " %s %s\n", time, s.path.c_str(),
                        reg_bits(a0.words, width(t)).c_str());
            break;
        case 4:
            std::printf("%" PRId64 " %s %.17g\n", time, s.path.c_str(), a0.real);
            break;
        case 6: {
            // Elements are numbered from the lower bound, whichever way the range is written: in a
            // memory [4:11], element 3 prints as index 7.
            int low = std::min(t.left, t.right);
            for (const auto &e : a0.mem_touched)
                std::printf("%" PRId64 " %s[%" PRId64 "] %s\n", time, s.path.c_str(),
                            (int64_t)low + e.element, reg_bits({e.value, e.unknown}, 32).c_str());
            break;
        }
        }
    }
    touched_list_.clear();
    // Emptied only after the loop over the signals, because two memories sharing an archive both
    // print from the same list.
    for (uint32_t a : mem_archives_touched_) {
        archives_[a].mem_touched.clear();
        archives_[a].mem_place.clear();
    }
    mem_archives_touched_.clear();
}

int Dump::run(const char *path)
{
    fp_ = std::fopen(path, "rb");
    if (!fp_) {
        std::fprintf(stderr, "tvldump: cannot open \"%s\": %s\n", path, std::strerror(errno));
        return 1;
    }
    std::fseek(fp_, 0, SEEK_END);
    // The size must be known before anything else is read: get_str and the checks on counts
    // measure what the file claims against it.
    file_size_ = std::ftell(fp_);
    std::fseek(fp_, 0, SEEK_SET);
    char magic[TVL_MAGIC_LEN];
    if (!read(magic, TVL_MAGIC_LEN) || std::memcmp(magic, TVL_MAGIC, TVL_MAGIC_LEN) != 0)
        bad("not a waveform-log file");
    int exponent = (int)get_u32();
    int mode = (int)get_u32();
    std::printf("exponent %d mode %d\n", exponent, mode);
    read_regions();
    read_types();
    read_signals();
    read_values();
    return 0;
}

void Dump::read_regions()
{
    uint32_t nregions = get_u32();
    if (nregions == 0 || (long)nregions > file_size_)
        bad("bad region count");
    for (uint32_t i = 0; i < nregions; i++) {
        Region r;
        r.parent = get_u32();
        r.kind = (int)get_u32();
        r.name = get_str();
        // The next two texts are not printed, but have to be read to reach the following region.
        get_str();
        get_str();
        if (i == 0) {
            if (r.parent != TVL_NONE)
                bad("bad root region");
        } else {
            // A parent must come before its children. This rules out loops and means the parent's
            // path is already complete: "u1" under "top" under the root becomes "top.u1".
            if (r.parent >= i)
                bad("region parent out of range");
            const Region &p = regions_[r.parent];
            r.path = p.path.empty() ? r.name : p.path + "." + r.name;
            std::printf("region %s kind %d\n", r.path.c_str(), r.kind);
        }
        regions_.push_back(r);
    }
}

void Dump::read_types()
{
    uint32_t ntypes = get_u32();
    if ((long)ntypes > file_size_)
        bad("bad type count");
    for (uint32_t i = 0; i < ntypes; i++) {
        Type t;
        t.kind = get_u8();
        t.left = (int)get_u32();
        t.right = (int)get_u32();
        t.flag = (int)get_u32();
        get_f64();
        get_f64();
        t.element = get_u32();
        if (t.kind < 1 || t.kind > 6)
            bad("bad type kind");
        types_.push_back(t);
    }
}

// The signals, each with its archive slots; then each archive learns the
// signals that show it.
void Dump::read_signals()
{
    narchives_ = get_u32();
    uint32_t nsignals = get_u32();
    if ((long)nsignals > file_size_)
        bad("bad signal count");
    uint64_t total_slots = 0;
    for (uint32_t i = 0; i < nsignals; i++) {
        Signal s;
        uint32_t region = get_u32();
        std::string name = get_str();
        uint32_t type = get_u32();
        get_u32();
        uint32_t slots = get_u32();
        if (region >= regions_.size())
            bad("signal region out of range");
        if (type != TVL_NONE && type >= types_.size())
            bad("signal type out of range");
        s.type = type == TVL_NONE ? -1 : (int)type;
        // The slot count follows from the type: a net [3:0] needs 4, while a register, real,
        // memory or event needs 1. flush relies on this when it reads slot 0 without a test.
        int64_t want = (s.type >= 0 && types_[s.type].kind == 1) ? width(types_[s.type]) : 1;
        if (slots != want)
            bad("signal slot count does not match its type");
        // Summed over all signals and held against the file size at four bytes a slot, before the
        // list is given its room.
        total_slots += slots;
        if ((long)(total_slots * 4) > file_size_)
            bad("file is truncated");
        s.archives.resize(slots);
        for (uint32_t k = 0; k < slots; k++) {
            s.archives[k] = get_u32();
            if (s.archives[k] >= narchives_)
                bad("archive number out of range");
        }
        const std::string &rp = regions_[region].path;
        s.path = rp.empty() ? name : rp + "." + name;
        std::printf("signal %s %s", s.path.c_str(), type_name(s));
        if (s.type >= 0 && types_[s.type].kind != 4)
            std::printf(" [%d:%d]", types_[s.type].left, types_[s.type].right);
        std::printf(" archives");
        for (size_t k = slots; k > 0; k--)
            std::printf(" %u", s.archives[k - 1]);
        std::printf("\n");
        signals_.push_back(std::move(s));
    }
    // The archive count sizes a table, so it may not exceed the number of slots, which the file
    // size already limits.
    if (narchives_ > total_slots)
        bad("bad archive count");
    archives_.resize(narchives_);
    for (uint32_t i = 0; i < nsignals; i++)
        for (uint32_t a : signals_[i].archives)
            if (archives_[a].signals.empty() || archives_[a].signals.back() != i)
                archives_[a].signals.push_back(i);
    touched_.assign(nsignals, 0);
}

// The value stream: time steps, value records and the end record.
void Dump::read_values()
{
    // Starting at -1 makes a first record with step 0 name archive 0.
    int64_t time = 0, last_archive = -1;
    for (;;) {
        int tag = std::fgetc(fp_);
        if (tag == EOF)
            bad("file is truncated (no end record)");
        if (tag == TVL_REC_TIME) {
            uint64_t step = get_varint();
            // Compared with the room left below the largest time, so the addition further down
            // cannot overflow.
            if (step > (uint64_t)(INT64_MAX - time))
                bad("time beyond the largest time");
            flush(time);
            time += (int64_t)step;
            continue;
        }
        if (tag == TVL_REC_END) {
            int64_t t = get_i64();
            flush(time);
            std::printf("end %" PRId64 "\n", t);
            break;
        }
        uint64_t zz = get_varint();
        // The sign is in the lowest bit: 0, 1, 2, 3 stand for 0, -1, 1, -2. The step counts from
        // the archive after the last one, so 0 names the next archive and 1 the same one again.
        int64_t step = (zz & 1) ? -(int64_t)(zz >> 1) - 1 : (int64_t)(zz >> 1);
        int64_t an = last_archive + 1 + step;
        if (an < 0 || an >= (int64_t)narchives_)
            bad("archive number out of range");
        last_archive = an;
        uint32_t a = (uint32_t)an;
        Archive &ar = archives_[a];
        // The value is only stored here; it is printed at the next time or end record. If the file
        // breaks off within a step, that step's values are therefore not printed.
        read_record(tag, ar, a);
        ar.set = true;
        touch(a);
    }
}

// One value record of archive `a`.
void Dump::read_record(int tag, Archive &ar, uint32_t a)
{
    if (tag >= TVL_REC_NET_PLAIN && tag < TVL_REC_NET_PLAIN + 4) {
        static const unsigned codes[4] = {216, 217, 2, 219};
        ar.code = codes[tag - TVL_REC_NET_PLAIN];
    } else if (tag >= TVL_REC_BIT && tag < TVL_REC_BIT + 4) {
        unsigned bit = (unsigned)(tag - TVL_REC_BIT);
        // The low bit of the tag's offset is the value and the high bit the unknown flag, so
        // offsets 0 to 3 print as 0, 1, z and x.
        ar.words.assign(2, 0);
        ar.words[0] = bit & 1;
        ar.words[1] = bit >> 1;
    } else {
        switch (tag) {
        case TVL_REC_NET:
            ar.code = get_u8();
            break;
        case TVL_REC_REG2:
        case TVL_REC_REG4: {
            uint64_t n = get_varint();
            uint64_t per_byte = tag == TVL_REC_REG2 ? 8 : 4;
            if (n == 0 || (n + per_byte - 1) / per_byte > (uint64_t)file_size_)
                bad("register value beyond the end of the file");
            // Two words for every 32 bits begun: 40 bits take 4 words. All start at zero because
            // the loop below only sets bits.
            ar.words.assign((size_t)((n + 31) / 32) * 2, 0);
            for (uint64_t b = 0; b < n; b += per_byte) {
                unsigned byte = get_u8();
                for (uint64_t j = 0; j < per_byte && b + j < n; j++) {
                    uint64_t bit = b + j;
                    unsigned v, u;
                    if (per_byte == 8)
                        v = (byte >> j) & 1, u = 0;
                    else
                        v = (byte >> (2 * j)) & 1, u = (byte >> (2 * j + 1)) & 1;
                    ar.words[(size_t)(bit / 32) * 2] |= (uint32_t)v << (bit % 32);
                    ar.words[(size_t)(bit / 32) * 2 + 1] |= (uint32_t)u << (bit % 32);
                }
            }
            break;
        }
        case TVL_REC_MEM: {
            uint64_t e = get_varint(), v = get_varint(), u = get_varint();
            if (e > UINT32_MAX || v > UINT32_MAX || u > UINT32_MAX)
                bad("bad memory element");
            // An empty list means this is the archive's first element in the step, so it is noted
            // once for flush to clear.
            if (ar.mem_touched.empty())
                mem_archives_touched_.push_back(a);
            // emplace leaves an existing entry alone and says so. An element written twice in a
            // step keeps its first place in the list but takes the later value, and prints once.
            auto placed = ar.mem_place.emplace((uint32_t)e, ar.mem_touched.size());
            if (placed.second)
                ar.mem_touched.push_back({(uint32_t)e, (uint32_t)v, (uint32_t)u});
            else
                ar.mem_touched[placed.first->second] = {(uint32_t)e, (uint32_t)v, (uint32_t)u};
            break;
        }
        case TVL_REC_REAL:
            ar.real = get_f64();
            break;
        case TVL_REC_EVENT:
            break;
        default:
            bad("unknown record in the value stream");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A closed standard output gets a stand-in, so that printing there
    // fails and is reported; a reader that left ends the run by SIGPIPE,
    // as it ends any filter.
    namedfile_hold_standard_fds();
    const char *usage = "Usage: tvldump <file.tvl>\n";
    // tvldump has no options: a word that looks like one is refused, not
    // taken for a file name.
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "tvldump: unknown option \"%s\"\n", argv[i]);
            std::fputs(usage, stderr);
            return 1;
        }
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    try {
        Dump dump;
        // Status 0 says the whole log was printed.
        return namedfile_finish_stdout("tvldump", dump.run(argv[1]));
    } catch (const DumpError &e) {
        // Lines already printed are pushed out first, so they come before the message when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "tvldump: %s: %s\n", argv[1], e.text.c_str());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "tvldump: %s: out of memory\n", argv[1]);
        return 1;
    }
}
