// The part database: what the chain engine knows about devices by IDCODE
// (instruction-register length, capture value, feature bits, name).  Entries
// come from the part file beside the program, from part files that clients
// upload, and from parts that users define at run time, which persist in the
// server configuration as "UserPart-%X" / "UserPart#%u" sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZUB_CONFIGURATION;

// Bits of PART_ENTRY::kind.  Run-time and configured parts have kind 0.
enum : uint8_t {
    PART_KIND_FILE = 0x01,        // from a part file
    PART_KIND_FIRST_ID = 0x02,    // the first IDCODE of its line
    PART_KIND_FIELD6_ZERO = 0x04, // the line's sixth field is 0
    PART_KIND_SELECT1 = 0x10,     // name kept, selector 1
    PART_KIND_SELECT0 = 0x20,     // name kept, selector 0
};

enum : size_t { PART_NAME_MAX = 31, PART_LINE_MAX = 1023 };

struct PART_ENTRY {
    uint32_t idcode = 0;      // bit 0 set for a real IDCODE
    uint32_t idcode_mask = 0; // don't-care bits (user parts only)
    uint8_t ir_length = 0;
    uint32_t features = 0;
    std::string name; // at most PART_NAME_MAX characters
    uint32_t ir_capture_mask = 0xFFFFFFFC;
    uint32_t ir_capture_value = 1;
    uint8_t kind = 0;
    uint8_t prefix_len = 255; // merge state: common prefix (255: none yet)
    uint8_t last_alt = 255;   // merge state: start of the last alternative
    uint32_t user_part = 0;   // number of a user part without IDCODE

    // Adds another part's name to this entry, which stands for every part
    // sharing its IDCODE: "ABC(12|13)" for a common prefix, "XYZ/QRS"
    // otherwise, "/.." once the name is full.  0, or 83 when the name is
    // full already.
    int merge_name(const std::string &new_name);

    // The configuration section of a user part.
    std::string user_part_section() const;
    // Reads a user part from section; false when it is not a readable one.
    bool read_user_part(ZUB_CONFIGURATION &store, const std::string &section);
    bool save_user_part(ZUB_CONFIGURATION &store) const;
    bool delete_user_part(ZUB_CONFIGURATION &store) const;
};

// Packs "major.minor [SP n] [build n]" as major<<22 | minor<<16 | sp<<12 |
// build; 0 for anything else or out of range.
uint32_t parse_version(const std::string &text);

// Parses one part-file line into its entries (none for a comment, an empty
// line or a line that breaks a rule).
std::vector<PART_ENTRY> parse_part_line(const std::string &line);

class PART_DATABASE {
public:
    // Parts are saved to store; none means the server configuration.
    explicit PART_DATABASE(ZUB_CONFIGURATION *store = nullptr) : store_(store) {}

    void set_part_file(const std::string &path) { part_file_ = path; }
    const std::string &part_file() const { return part_file_; }

    // Reads the part file and the user parts afresh: 0, or 80 when the
    // database is still empty.
    int load();

    // The first entry with exactly this IDCODE, else the first whose IDCODE
    // matches outside its mask; none for an IDCODE without bit 0.
    const PART_ENTRY *lookup_idcode(uint32_t idcode);

    // The entry that stands for the same part: same IDCODE, or for two parts
    // without IDCODE the same name regardless of case.
    PART_ENTRY *find(const PART_ENTRY &entry);

    // Adds entry, or merges it into the entry for the same part by kind
    // (40 for a lower kind).  With save, a user part is written to the
    // configuration (45 when the store refuses it).
    int insert(const PART_ENTRY &entry, bool save);

    // Defines a run-time part, replacing an earlier run-time definition of
    // it; 40 for a part-file IDCODE, 45 for a name the store cannot hold,
    // 80 when the database is empty.
    int define_part(const PART_ENTRY &entry);
    int undefine_part(const PART_ENTRY &entry);

    // Replaces the part-file entries by an uploaded part file when its
    // version is newer than the one loaded.
    void merge_upload(const std::string &text);

    // The parts that the list commands show: run-time parts, then part-file
    // parts that have a name, each in insertion order.
    std::vector<const PART_ENTRY *> listed_parts();

    uint32_t version() const { return version_; }
    uint32_t change_count() const { return change_count_; }
    size_t size() const { return entries_.size(); }

private:
    ZUB_CONFIGURATION &store();
    int ensure_loaded();
    void read_part_file();
    void load_user_parts();
    std::vector<PART_ENTRY>::iterator find_run_time(const PART_ENTRY &entry);

    ZUB_CONFIGURATION *store_;
    std::string part_file_;
    uint32_t version_ = 0;
    uint32_t next_user_part_ = 1;
    uint32_t change_count_ = 0;
    std::vector<PART_ENTRY> entries_;
};
