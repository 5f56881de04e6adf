// Part file reading, name merging of parts that share an IDCODE, user parts
// in the configuration and the uploads of newer part files.
#include "part_database.h"

#include "zub_configuration.h"

#include <cstdio>
#include <fstream>
#include <strings.h>

namespace {

// An array, not a pointer, so that sizeof VERSION_TAG - 1 gives the length of the text without its
// terminating zero.
const char VERSION_TAG[] = "# Version:";

// Carriage return counts as blank, so lines ending in CR LF parse the same as lines ending in LF,
// although the part file is opened in binary mode.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool starts_with(const std::string &s, const char *p)
{
    // No length check is needed: compare() clips the range to the end of s, and a shorter text
    // then compares unequal.
    return s.compare(0, std::char_traits<char>::length(p), p) == 0;
}

bool starts_with_nocase(const std::string &s, const char *p)
{
    size_t n = std::char_traits<char>::length(p);
    return s.size() >= n && strncasecmp(s.c_str(), p, n) == 0;
}

bool ends_with(const std::string &s, const char *p)
{
    size_t n = std::char_traits<char>::length(p);
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// Decimal digits only, fitting 32 bits.
bool parse_decimal(const std::string &s, size_t &pos, uint32_t &out)
{
    size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
        // Checked after each digit, so v never exceeds ten times the 32-bit limit plus 9 and the
        // 64-bit sum can't wrap. On this exit out is left unwritten.
        if (v > 0xFFFFFFFFu)
            return false;
        ++pos;
    }
    out = static_cast<uint32_t>(v);
    return pos > start;
}

// Hexadecimal with an optional "0x", fitting 32 bits.
bool parse_hex(const std::string &s, size_t &pos, uint32_t &out)
{
    if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X'))
        pos += 2;
    // Taken after the prefix, so a bare "0x" has no digits and fails.
    size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && hex_value(s[pos]) >= 0) {
        v = v * 16 + static_cast<uint64_t>(hex_value(s[pos]));
        if (v > 0xFFFFFFFFu)
            return false;
        ++pos;
    }
    out = static_cast<uint32_t>(v);
    return pos > start;
}

// A whole text as one number of the given form.
bool whole_decimal(const std::string &s, uint32_t &out)
{
    size_t pos = 0;
    return parse_decimal(s, pos, out) && pos == s.size();
}

bool whole_hex(const std::string &s, uint32_t &out)
{
    size_t pos = 0;
    return parse_hex(s, pos, out) && pos == s.size();
}

// Fields of a part-file line, each of which must end at white space or at
// the end of the line.
struct FieldReader {
    // Held by reference: the line must outlive the reader. All reads share pos, so fields have to
    // be taken in file order, and after a failed read pos may stand in the middle of a field.
    const std::string &s;
    size_t pos = 0;

    explicit FieldReader(const std::string &line) : s(line) {}

    bool start()
    {
        while (pos < s.size() && is_blank(s[pos]))
            ++pos;
        return pos < s.size();
    }
    bool ends() const { return pos >= s.size() || is_blank(s[pos]); }

    bool text(std::string &out)
    {
        if (!start())
            return false;
        // A quoted field may contain blanks or be empty. There is no escape for a quote inside it,
        // and text directly after the closing quote makes the field fail.
        if (s[pos] == '"') {
            size_t close = s.find('"', pos + 1);
            if (close == std::string::npos)
                return false;
            out.assign(s, pos + 1, close - pos - 1);
            pos = close + 1;
            return ends();
        }
        size_t from = pos;
        while (!ends())
            ++pos;
        out.assign(s, from, pos - from);
        return true;
    }
    bool decimal(uint32_t &out) { return start() && parse_decimal(s, pos, out) && ends(); }
    bool hex(uint32_t &out) { return start() && parse_hex(s, pos, out) && ends(); }
    // A hexadecimal value, optionally "/" and a hexadecimal mask.
    bool hex_with_mask(uint32_t &value, uint32_t &mask, bool &has_mask)
    {
        if (!start() || !parse_hex(s, pos, value))
            return false;
        // Without a "/" mask isn't written, so the caller's preset value stays in force.
        has_mask = pos < s.size() && s[pos] == '/';
        if (has_mask) {
            ++pos;
            if (!parse_hex(s, pos, mask))
                return false;
        }
        return ends();
    }
};

int popcount32(uint32_t v)
{
    int n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit.
    for (; v; v &= v - 1)
        ++n;
    return n;
}

// "PX" part names whose remainder, after an optional "F", is all digits.
bool px_digit_name(const std::string &name, bool &has_f)
{
    if (!starts_with(name, "PX"))
        return false;
    // "PXF12" gives true with has_f set, "PX12" true without it; "PX", "PXF" and "PX1A" give
    // false. has_f is only meaningful together with a true result.
    size_t i = 2;
    has_f = i < name.size() && name[i] == 'F';
    if (has_f)
        ++i;
    if (i >= name.size())
        return false;
    for (; i < name.size(); ++i)
        if (!is_digit(name[i]))
            return false;
    return true;
}

} // namespace

// ---- versions and part-file lines ---------------------------------------------

uint32_t parse_version(const std::string &text)
{
    size_t pos = 0;
    auto skip = [&] {
        size_t from = pos;
        while (pos < text.size() && is_blank(text[pos]))
            ++pos;
        return pos > from;
    };
    uint32_t major = 0, minor = 0, sp = 0, build = 0;
    skip();
    if (!parse_decimal(text, pos, major) || pos >= text.size() || text[pos] != '.')
        return 0;
    ++pos;
    if (!parse_decimal(text, pos, minor))
        return 0;
    // The end of the last accepted piece. When the optional piece after it is absent, pos returns
    // here, so that the next attempt sees the white space it requires.
    size_t mark = pos;
    if (skip() && pos + 2 <= text.size() && strncasecmp(text.c_str() + pos, "SP", 2) == 0) {
        pos += 2;
        if (!parse_decimal(text, pos, sp))
            return 0;
        mark = pos;
    } else {
        pos = mark;
    }
    if (skip() && pos + 6 <= text.size() && strncasecmp(text.c_str() + pos, "build ", 6) == 0) {
        pos += 6;
        if (!parse_decimal(text, pos, build))
            return 0;
    } else {
        pos = mark;
    }
    skip();
    // The limits keep each number inside its own bit field; a larger one would spill into its
    // neighbour and spoil the ordering.
    if (pos != text.size() || major >= 32 || minor >= 32 || sp >= 16 || build >= 4096)
        return 0;
    return major << 22 | minor << 16 | sp << 12 | build;
}

// Turns one line into zero or more entries, one per IDCODE it covers. A blank, comment, overlong
// or malformed line gives an empty list, so callers can pass in any line. Text after the capture
// field is ignored.
std::vector<PART_ENTRY> parse_part_line(const std::string &line)
{
    std::vector<PART_ENTRY> out;
    if (line.size() > PART_LINE_MAX)
        return out;
    FieldReader f(line);
    if (!f.start() || line[f.pos] == '#')
        return out;

    std::string name, unused_text;
    uint32_t unused, field6, selector, ir_length, pairs;
    if (!f.text(name) || name.size() > PART_NAME_MAX)
        return out;
    for (int i = 2; i <= 5; ++i)
        if (!f.decimal(unused))
            return out;
    if (!f.decimal(field6) || !f.text(unused_text) || !f.decimal(unused) || !f.decimal(selector) ||
        !f.decimal(ir_length) || !f.decimal(unused) || !f.decimal(pairs) || pairs < 1 || pairs > 4)
        return out;
    uint32_t ids[4], cares[4];
    // A zero IDCODE or care mask drops the whole line, unlike the checks in the expansion loop
    // below, which skip just the one pair.
    for (uint32_t i = 0; i < pairs; ++i)
        if (!f.hex(ids[i]) || !f.hex(cares[i]) || ids[i] == 0 || cares[i] == 0)
            return out;
    // Default for a capture field without "/mask". JTAG fixes the two lowest bits captured in the
    // instruction register at 01, hence the test on the value and the demand that the mask leaves
    // these two bits clear.
    uint32_t features, capture, capture_mask = 0xFFFFFFFC;
    bool has_mask = false;
    if (!f.hex(features) || !f.hex_with_mask(capture, capture_mask, has_mask) ||
        (capture & 3) != 1 || (capture_mask & 3) != 0)
        return out;

    PART_ENTRY base;
    base.ir_length = static_cast<uint8_t>(ir_length & 0xFF);
    base.features = features;
    base.ir_capture_value = capture;
    base.ir_capture_mask = capture_mask;
    base.kind = PART_KIND_FILE;
    if (field6 == 0)
        base.kind |= PART_KIND_FIELD6_ZERO;
    // With any other selector the entries stay nameless: they still serve lookup_idcode() but are
    // left out of listed_parts().
    if (selector <= 1) {
        base.name = name;
        base.kind |= selector == 1 ? PART_KIND_SELECT1 : PART_KIND_SELECT0;
    }
    for (uint32_t i = 0; i < pairs; ++i) {
        uint32_t dont_care = ~cares[i];
        // Bit 0 of a JTAG IDCODE is 1, so it has to be set and has to be a care bit. At most two
        // don't-care bits are expanded, which limits a pair to four entries.
        if (!(ids[i] & 1) || !(cares[i] & 1) || popcount32(dont_care) > 2)
            continue;
        // Every subset of the don't-care bits, the empty one first.
        uint32_t subset = 0;
        do {
            PART_ENTRY e = base;
            e.idcode = ids[i] ^ subset;
            if (i == 0)
                e.kind |= PART_KIND_FIRST_ID;
            out.push_back(e);
            // Steps to the next subset by letting the borrow run through the don't-care bits only.
            // For 0x30000000 the sequence is 0, 0x10000000, 0x20000000, 0x30000000 and back to 0,
            // which ends the loop. With no don't-care bits the body runs once.
            subset = (subset - dont_care) & dont_care;
        } while (subset != 0);
    }
    return out;
}

// ---- PART_ENTRY -----------------------------------------------------------------

int PART_ENTRY::merge_name(const std::string &incoming)
{
    std::string added = incoming;
    if (added == name || added.empty())
        return 0;
    if (name.empty()) {
        // A nameless entry has nothing to merge with.
        name = added;
        return 0;
    }
    bool separated = name.find_first_of("/|") != std::string::npos;
    if (separated && ends_with(name, "/.."))
        return 83;
    // Puts the shorter name first when it is the start of the longer one, so the result doesn't
    // depend on which of the two came first.
    if (!separated && added.size() < name.size() && name.compare(0, added.size(), added) == 0)
        name.swap(added);

    size_t start = last_alt == 255 ? 0 : last_alt;
    size_t prefix = 0;
    bool first = false;
    if (prefix_len == 255) {
        size_t common = 0;
        while (start + common < name.size() && common < added.size() &&
               name[start + common] == added[common])
            ++common;
        // Names starting with "EP" or "PX" need a third common character, as those two letters
        // alone would group unrelated parts.
        size_t least = starts_with(added, "EP") || starts_with(added, "PX") ? 3 : 2;
        if (common >= least) {
            bool has_f = false;
            if (px_digit_name(added, has_f) && has_f) {
                // For "PXF" names the shared start is cut back until it ends in a digit: "PXF12"
                // and "PXF13" give "PXF1(2|3)". Other names are cut back to before their trailing
                // digits, so that numbers stay whole, as in "EPA(10|12)" rather than "EPA1(0|2)".
                while (common > 0 && !is_digit(added[common - 1]))
                    --common;
            } else {
                while (common > 0 && is_digit(added[common - 1]))
                    --common;
            }
            if (common >= least) {
                prefix = common;
                first = true;
            }
        }
    } else if (added.compare(0, prefix_len, name, start, prefix_len) == 0) {
        prefix = prefix_len;
    }

    size_t remainder = added.size() - prefix;
    // Whichever form is built below, the result has at most 28 characters, leaving room for a
    // later "/..". Example: a 10-character name with a 17-character remainder just passes (10 + 17
    // + 5 = 32) and grows to 28.
    if (name.size() + remainder + 5 + (first ? 2 : 0) > 32) {
        if (name.size() + 3 <= PART_NAME_MAX)
            name += "/..";
        return 0;
    }
    if (first) {
        std::string old_rest = name.substr(start + prefix);
        // "." stands for an empty rest: "EPA" and "EPA10" become "EPA(.|10)".
        name = name.substr(0, start + prefix) + "(" + (old_rest.empty() ? "." : old_rest) + "|" +
               added.substr(prefix) + ")";
        prefix_len = static_cast<uint8_t>(prefix);
    } else if (prefix) {
        // Reopens the group by removing its closing bracket. That bracket is the last character,
        // because prefix_len goes back to 255 as soon as a "/" alternative is appended.
        name.pop_back();
        name += "|" + added.substr(prefix) + ")";
    } else {
        // Offset just past the "/" about to be added. From here on, new names are compared with
        // this alternative only.
        last_alt = static_cast<uint8_t>(name.size() + 1);
        prefix_len = 255;
        name += "/" + added;
    }
    return 0;
}

// The section name is the part's key in the configuration: the IDCODE in hexadecimal if there is
// one, otherwise the assigned number. read_user_part() parses the same two forms.
std::string PART_ENTRY::user_part_section() const
{
    char buf[32];
    if (idcode)
        std::snprintf(buf, sizeof buf, "UserPart-%X", idcode);
    else
        std::snprintf(buf, sizeof buf, "UserPart#%u", user_part);
    return buf;
}

// Resets the entry, then fills it from the section. On false the entry may be partly filled and
// must be discarded. A missing Mask or Features keeps its default, while Name and an IRLength from
// 1 to 31 are required.
bool PART_ENTRY::read_user_part(ZUB_CONFIGURATION &store, const std::string &section)
{
    *this = PART_ENTRY();
    // Both prefixes are 9 characters long; min() keeps substr() from throwing on a shorter section
    // name.
    std::string tail = section.substr(std::min<size_t>(section.size(), 9));
    if (starts_with(section, "UserPart-")) {
        if (!whole_hex(tail, idcode) || !(idcode & 1) || tail.compare(0, 2, "0x") == 0)
            return false;
    } else if (starts_with(section, "UserPart#")) {
        // Number 0 is refused because insert() takes it to mean that no number has been assigned
        // yet.
        if (!whole_decimal(tail, user_part) || user_part == 0)
            return false;
    } else {
        return false;
    }
    std::string prefix = section + "\\";
    auto name_value = store.get_value(prefix + "Name");
    auto ir = store.get_value(prefix + "IRLength");
    uint32_t ir_value = 0;
    if (!name_value || name_value->empty() || name_value->size() > PART_NAME_MAX || !ir ||
        !whole_decimal(*ir, ir_value) || ir_value < 1 || ir_value > 31)
        return false;
    name = *name_value;
    ir_length = static_cast<uint8_t>(ir_value);
    if (idcode) {
        if (auto mask = store.get_value(prefix + "Mask"))
            if (!whole_hex(*mask, idcode_mask))
                return false;
    }
    if (auto feat = store.get_value(prefix + "Features"))
        if (!whole_hex(*feat, features))
            return false;
    return true;
}

bool PART_ENTRY::save_user_part(ZUB_CONFIGURATION &store) const
{
    std::string prefix = user_part_section() + "\\";
    char buf[16];
    bool ok = store.set_value(prefix + "Name", name);
    if (idcode && idcode_mask) {
        std::snprintf(buf, sizeof buf, "%X", idcode_mask);
        // The call stands to the left of "&& ok" here and below, so every value is still written
        // after an earlier one has failed.
        ok = store.set_value(prefix + "Mask", std::string(buf)) && ok;
    } else {
        ok = store.set_value(prefix + "Mask", std::nullopt) && ok;
    }
    std::snprintf(buf, sizeof buf, "%d", ir_length);
    ok = store.set_value(prefix + "IRLength", std::string(buf)) && ok;
    std::snprintf(buf, sizeof buf, "%X", features);
    ok = store.set_value(prefix + "Features", std::string(buf)) && ok;
    return ok;
}

bool PART_ENTRY::delete_user_part(ZUB_CONFIGURATION &store) const
{
    return store.delete_section(user_part_section());
}

// ---- PART_DATABASE --------------------------------------------------------------

ZUB_CONFIGURATION &PART_DATABASE::store()
{
    return store_ ? *store_ : server_configuration();
}

int PART_DATABASE::ensure_loaded()
{
    // An empty table counts as not loaded, so after a load that found nothing the next call tries
    // again.
    return entries_.empty() ? load() : 0;
}

int PART_DATABASE::load()
{
    entries_.clear();
    version_ = 0;
    // The part file goes first, so user parts meet its entries in insert(), where the kinds decide
    // which one stays. Returns 80 only if both sources together yield nothing; a part file that
    // can't be opened is no error by itself.
    read_part_file();
    load_user_parts();
    return entries_.empty() ? 80 : 0;
}

void PART_DATABASE::read_part_file()
{
    if (part_file_.empty())
        return;
    std::ifstream in(part_file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        size_t lead = 0;
        while (lead < line.size() && is_blank(line[lead]))
            ++lead;
        if (line.size() > PART_LINE_MAX)
            continue;
        // Has to come before parse_part_line(), which would drop the tag line as a comment because
        // it starts with "#".
        if (line.compare(lead, sizeof VERSION_TAG - 1, VERSION_TAG) == 0) {
            version_ = parse_version(line.substr(lead + sizeof VERSION_TAG - 1));
            continue;
        }
        for (const PART_ENTRY &e : parse_part_line(line))
            insert(e, false);
    }
}

void PART_DATABASE::load_user_parts()
{
    ZUB_CONFIGURATION &cfg = store();
    unsigned cursor = 0;
    std::string section;
    while (cfg.next_section(cursor, section)) {
        if (!starts_with(section, "UserPart"))
            continue;
        PART_ENTRY e;
        if (!e.read_user_part(cfg, section) || starts_with_nocase(e.name, "UNKNOWN_"))
            continue;
        // Keeps the counter above every number in use, so a part defined later can't take over the
        // section of an existing one.
        if (e.user_part >= next_user_part_)
            next_user_part_ = e.user_part + 1;
        insert(e, false);
    }
}

// Exact IDCODEs win over masked ones, wherever they stand in the table. Set mask bits are ignored:
// 0x020010DD with mask 0xF0000000 also matches 0x120010DD. The result points into entries_ and
// holds only until the table next changes.
const PART_ENTRY *PART_DATABASE::lookup_idcode(uint32_t idcode)
{
    if (!(idcode & 1) || ensure_loaded() != 0)
        return nullptr;
    for (const PART_ENTRY &e : entries_)
        if (e.idcode == idcode)
            return &e;
    for (const PART_ENTRY &e : entries_)
        if (e.idcode_mask && e.idcode && (e.idcode & ~e.idcode_mask) == (idcode & ~e.idcode_mask))
            return &e;
    return nullptr;
}

PART_ENTRY *PART_DATABASE::find(const PART_ENTRY &entry)
{
    // Entries without an IDCODE are told apart by name, ignoring case; with one, the IDCODE alone
    // decides.
    for (PART_ENTRY &e : entries_) {
        if (e.idcode != entry.idcode)
            continue;
        if (entry.idcode != 0 || strcasecmp(e.name.c_str(), entry.name.c_str()) == 0)
            return &e;
    }
    return nullptr;
}

// Adds the entry or settles it against the one already there: a higher kind replaces it, an equal
// kind merges the names, a lower kind is refused with 40. "UNKNOWN_" names are ignored and still
// return 0. With save set, a part of kind 0 is also written to the configuration, and 45 reports
// that this failed.
int PART_DATABASE::insert(const PART_ENTRY &entry, bool save)
{
    if (starts_with_nocase(entry.name, "UNKNOWN_"))
        return 0;
    PART_ENTRY *present = find(entry);
    bool appended = false;
    if (!present) {
        entries_.push_back(entry);
        present = &entries_.back();
        appended = true;
    } else if (entry.kind < present->kind) {
        return 40;
    } else if (entry.kind == present->kind) {
        if (int st = present->merge_name(entry.name))
            return st;
    } else {
        *present = entry;
    }
    if (save && present->kind == 0) {
        // Only a part without IDCODE needs a number, since otherwise the IDCODE names its section.
        if (!present->idcode && !present->user_part)
            present->user_part = next_user_part_++;
        if (!present->save_user_part(store())) {
            // Some values may have been written before the failure, so the section is removed
            // along with the new table entry.
            present->delete_user_part(store());
            if (appended)
                entries_.pop_back();
            return 45;
        }
    }
    return 0;
}

// Like find(), but sees only entries of kind 0, so defining or undefining a part never erases one
// that came from the part file.
std::vector<PART_ENTRY>::iterator PART_DATABASE::find_run_time(const PART_ENTRY &entry)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->kind != 0 || it->idcode != entry.idcode)
            continue;
        if (entry.idcode != 0 || strcasecmp(it->name.c_str(), entry.name.c_str()) == 0)
            return it;
    }
    return entries_.end();
}

int PART_DATABASE::define_part(const PART_ENTRY &entry)
{
    if (int st = ensure_loaded())
        return st;
    // Tested before anything changes, so a refused name leaves an earlier definition in place.
    if (!ZUB_CONFIGURATION::value_acceptable(entry.name) || entry.name.size() > PART_NAME_MAX)
        return 45;
    ++change_count_;
    auto old = find_run_time(entry);
    if (old != entries_.end()) {
        // The old section goes too: a part without IDCODE is saved under a
        // fresh number, and a stale section would come back at the next load.
        old->delete_user_part(store());
        entries_.erase(old);
        ++change_count_;
    }
    PART_ENTRY part = entry;
    part.kind = 0;
    // The caller's merge state and number don't carry over: the name starts out unmerged, and
    // insert() assigns a fresh number if there is no IDCODE.
    part.prefix_len = part.last_alt = 255;
    part.user_part = 0;
    return insert(part, true);
}

// Undefining a part that has no run-time entry is no error and returns 0.
int PART_DATABASE::undefine_part(const PART_ENTRY &entry)
{
    if (int st = ensure_loaded())
        return st;
    auto old = find_run_time(entry);
    if (old != entries_.end()) {
        old->delete_user_part(store());
        entries_.erase(old);
        ++change_count_;
    }
    return 0;
}

// Takes a newer part file in place of the loaded one, in memory only; load() goes back to
// part_file_. Up to the version line, only blank and comment lines are accepted, and anything else
// ends the call with the table unchanged.
void PART_DATABASE::merge_upload(const std::string &text)
{
    ensure_loaded();
    size_t pos = 0;
    bool versioned = false;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() > PART_LINE_MAX) {
            if (!versioned)
                return;
            continue;
        }
        if (versioned) {
            for (const PART_ENTRY &e : parse_part_line(line))
                insert(e, false);
            continue;
        }
        size_t lead = 0;
        while (lead < line.size() && is_blank(line[lead]))
            ++lead;
        if (line.compare(lead, sizeof VERSION_TAG - 1, VERSION_TAG) == 0) {
            uint32_t v = parse_version(line.substr(lead + sizeof VERSION_TAG - 1));
            // An equal version is refused too, and so is an unreadable one, since parse_version()
            // returns 0 for it.
            if (v <= version_)
                return;
            // Run-time parts aren't in the uploaded text, so they have to be carried over while
            // all other entries go.
            std::vector<PART_ENTRY> kept;
            for (const PART_ENTRY &e : entries_)
                if (e.kind == 0)
                    kept.push_back(e);
            entries_.swap(kept);
            version_ = v;
            versioned = true;
        } else if (lead < line.size() && line[lead] != '#') {
            return;
        }
    }
}

// Run-time parts come first, then the named remainder. The pointers lead into entries_, so the
// list must be used before the table changes again. It is empty if loading fails.
std::vector<const PART_ENTRY *> PART_DATABASE::listed_parts()
{
    std::vector<const PART_ENTRY *> out;
    ensure_loaded();
    for (const PART_ENTRY &e : entries_)
        if (e.kind == 0)
            out.push_back(&e);
    for (const PART_ENTRY &e : entries_)
        if (e.kind != 0 && !e.name.empty())
            out.push_back(&e);
    return out;
}
