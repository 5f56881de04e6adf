// Placing every device's instruction register in the measured IR chain.
// Only the whole IR chain can be measured; the two Capture-IR captures mark
// where an IR may start (a captured 1 followed by a 0: every IR captures 01
// in its two low bits), and the part database knows some lengths.  Lengths
// that could only be guessed, or that a client gave, are remembered in the
// server configuration under a digest of the chain.
#include "ir_fit.h"

#include "jtag_server_chain.h"
#include "platform.h"
#include "zub_configuration.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Finds the start bit and length of the devices' IRs by narrowing a range of devices [first, end)
// together with the bits [low, high) they must fill. resolve_ir_lengths() marks the possible
// starts and calls fit_ir(), which uses known lengths from both ends, then fit_by_count(),
// fit_equal() and fit_by_trial(); the last calls fit_ir() again on either side of one device. In
// all four, false means a contradiction, and true with first < end means undecided. Results are
// written straight into chain_.devices, even during trials.
bool bit(const BITSTREAM &s, uint32_t pos)
{
    return pos < s.length() && s.get_bits(pos, 1);
}

uint32_t count_candidates(const BITSTREAM &c, uint32_t from, uint32_t to)
{
    uint32_t n = 0;
    for (uint32_t b = from; b < to; ++b)
        n += bit(c, b);
    return n;
}

// The length a device takes for the room check: unknown lengths count 2.
uint32_t least_length(const CHAIN_DEVICE &d)
{
    // This is a lower bound for the sum in fit_ir(), not a guess at the real length.
    return d.ir_length_known && d.ir_length > 1 ? d.ir_length : 2;
}

const std::string KEY_PREFIX = "Chain-";

} // namespace

bool ir_capture_fits(const BITSTREAM &captured, const CHAIN_DEVICE &d, uint32_t start,
                     uint32_t length)
{
    // Summed in 64 bits so that a large start cannot wrap round and pass.
    if (uint64_t(start) + length + d.extra_bits > captured.length())
        return false;
    unsigned n = length < 32 ? length : 32;
    uint32_t v = n ? captured.get_bits(start, n) : 0;
    // Bits set in the mask are ignored: with mask 0xC and value 1, a captured 1001 (binary) fits
    // and 1011 does not. Only the first 32 bits of a longer IR are compared.
    if ((v & ~d.capture_ir_mask) != d.capture_ir_value)
        return false;
    // The extra bits lie directly above the IR, and each must have been captured as 1.
    for (uint32_t k = 0; k < d.extra_bits; ++k)
        if (!captured.get_bits(start + length + k, 1))
            return false;
    return true;
}

bool CHAIN_IR_LAYOUT::resolve_ir_lengths()
{
    uint32_t n = chain_.total_ir_length;
    BITSTREAM c(n);
    // The last bit is never marked, as a start needs a bit after it. Writing the test as b + 1 < n
    // also keeps an empty chain from wrapping.
    for (uint32_t b = 0; b + 1 < n; ++b) {
        if (bit(chain_.captured_ir, b) && !bit(chain_.captured_ir, b + 1))
            c.set_bits(b, 1, 1);
        if (bit(chain_.first_ir, b) && !bit(chain_.first_ir, b + 1) &&
            b + 1 < chain_.captured_ir.length()) {
            c.set_bits(b, 1, 1);
            // ir_capture_fits() reads captured_ir alone, so a start seen only in first_ir has to
            // be copied there or a known device would be refused at it.
            chain_.captured_ir.set_bits(b, 1, 2); // 1 at b, 0 at b + 1
        }
    }
    size_t first = 0, end = chain_.devices.size();
    uint32_t low = leading_pad, high = n;
    bool ok = fit_ir(c, first, end, low, high);
    // A true result may still leave devices undecided; lengths are stored only once the devices
    // without an IDCODE have a place.
    if (ok && all_unknown_placed())
        save_lengths();
    return ok;
}

// Narrows all four references as devices are placed. The known ends go first because they are
// certain and leave less for the later steps, each of which runs only while devices remain.
bool CHAIN_IR_LAYOUT::fit_ir(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                             uint32_t &high)
{
    // With no device left, no bit may be left over either.
    if (first == end)
        return low == high;
    uint64_t sum = 0;
    for (size_t k = first; k < end; ++k)
        sum += chain_.devices[k].extra_bits + least_length(chain_.devices[k]);
    if (high < low + sum)
        return false;
    // Trials run this repeatedly over the same devices, so places and fitted lengths from an
    // earlier attempt must go first.
    for (size_t k = first; k < end; ++k) {
        chain_.devices[k].ir_position = -1;
        if (!chain_.devices[k].ir_length_known)
            chain_.devices[k].ir_length = 0;
    }
    // The lengths the part database gave pin devices down from both ends.
    while (first < end) {
        CHAIN_DEVICE &d = chain_.devices[first];
        // Checked before the length is looked at, so the first device of unknown length is also
        // known to start on a candidate at low. fit_by_count() relies on this.
        if (!bit(c, low))
            return false;
        uint32_t e = d.ir_length_known ? d.ir_length : 0;
        if (e == 0)
            break;
        if (high < uint64_t(low) + e + d.extra_bits ||
            !ir_capture_fits(chain_.captured_ir, d, low, e))
            return false;
        d.ir_position = static_cast<int>(low);
        low += e + d.extra_bits;
        ++first;
    }
    while (first < end) {
        CHAIN_DEVICE &d = chain_.devices[end - 1];
        uint32_t e = d.ir_length_known ? d.ir_length : 0;
        if (e == 0)
            break;
        // Signed, as the subtraction can go below zero. With high 20, no extra bits and length 8
        // the device starts at 12, and 12 becomes the new high.
        int64_t s = int64_t(high) - d.extra_bits - e;
        if (s < int64_t(low))
            return false;
        uint32_t start = static_cast<uint32_t>(s);
        if (!bit(c, start) || !ir_capture_fits(chain_.captured_ir, d, start, e))
            return false;
        d.ir_position = static_cast<int>(start);
        high = start;
        --end;
    }
    if (first < end && !fit_by_count(c, first, end, low, high))
        return false;
    if (first < end && !fit_equal(c, first, end, low, high))
        return false;
    if (first < end && !fit_by_trial(c, first, end, low, high))
        return false;
    if (first < end)
        return true; // undecided: the rest stay unplaced
    // Everything is placed, yet the fit holds only if the IRs use up the range exactly.
    return low == high;
}

namespace {

bool any_extra_bits(const std::vector<CHAIN_DEVICE> &devices, size_t first, size_t end)
{
    for (size_t k = first; k < end; ++k)
        if (devices[k].extra_bits)
            return true;
    return false;
}

} // namespace

bool CHAIN_IR_LAYOUT::fit_by_count(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                                   uint32_t &high)
{
    // A gap between candidates would include the extra bits, so it could not be taken as the IR
    // length.
    if (any_extra_bits(chain_.devices.list(), first, end))
        return true;
    uint32_t cands = count_candidates(c, low, high);
    if (cands < end - first)
        return false;
    if (cands > end - first)
        return true;
    // One candidate per device: each IR runs up to the next candidate.
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    // For three devices in bits 0 to 14 with candidates 0, 4 and 10, the lengths come out as 4, 6
    // and 4. The search for the next start begins 2 bits on, the least an IR can have.
    uint32_t start = low;
    for (size_t k = first; k < end; ++k) {
        uint32_t stop = start + 2;
        while (stop < c.length() && !bit(c, stop))
            ++stop;
        stop = stop < c.length() ? stop : c.length();
        const CHAIN_DEVICE &d = chain_.devices[k];
        // A known length inside the range must agree with the gap. Results wait in placed, so a
        // refusal here leaves the devices untouched.
        if (d.ir_length_known && d.ir_length != stop - start)
            return false;
        placed.emplace_back(start, stop - start);
        start = stop;
    }
    if (start > high)
        return false;
    for (size_t k = first; k < end; ++k) {
        chain_.devices[k].ir_position = static_cast<int>(placed[k - first].first);
        chain_.devices[k].ir_length = static_cast<uint8_t>(placed[k - first].second);
    }
    first = end;
    low = start;
    return true;
}

// Reached when there are more candidates than devices. Devices with one shared IDCODE are the same
// part and so must have equal IRs: three of them in 24 bits get 8 each, provided low, low + 8 and
// low + 16 are all candidates.
bool CHAIN_IR_LAYOUT::fit_equal(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                                uint32_t &high)
{
    if (any_extra_bits(chain_.devices.list(), first, end))
        return true;
    size_t count = end - first;
    uint32_t id = chain_.devices[first].idcode;
    // Several devices without an IDCODE may be different parts, so an equal split proves nothing.
    // A single one simply takes the whole range.
    if (count >= 2 && id == 0)
        return true;
    for (size_t k = first; k < end; ++k)
        if (chain_.devices[k].idcode != id)
            return true;
    uint32_t room = high - low;
    uint32_t e = room / static_cast<uint32_t>(count);
    if (e < 2 || e * count != room || e > 255)
        return false;
    for (size_t k = 0; k < count; ++k)
        if (!bit(c, low + static_cast<uint32_t>(k) * e))
            return false;
    for (size_t k = 0; k < count; ++k) {
        chain_.devices[first + k].ir_position = static_cast<int>(low + k * e);
        chain_.devices[first + k].ir_length = static_cast<uint8_t>(e);
    }
    first = end;
    low = high;
    return true;
}

// Pins an inner device of known length to one candidate after another and keeps the place if it is
// the only one where both sides can still fit. The end devices are left out, as fit_ir() has
// already dealt with known lengths there.
bool CHAIN_IR_LAYOUT::fit_by_trial(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                                   uint32_t &high)
{
    if (any_extra_bits(chain_.devices.list(), first, end))
        return true;
    std::vector<uint32_t> cands;
    for (uint32_t b = low; b < high; ++b)
        if (bit(c, b))
            cands.push_back(b);
    size_t count = end - first;
    if (cands.size() < count)
        return false;
    // Each device needs a candidate of its own, which bounds the search: with 3 devices and 5
    // candidates the slack is 2, so the middle device can sit only on the second to fourth.
    size_t slack = cands.size() - count;
    for (size_t i = first + 1; i + 1 < end; ++i) {
        const CHAIN_DEVICE &d = chain_.devices[i];
        uint32_t len = d.ir_length_known ? d.ir_length : 0;
        if (len == 0)
            continue;
        int counted = 0;
        uint32_t where = 0;
        // Stops at the second fit, since two are enough to make the place ambiguous.
        for (size_t j = i - first; j <= i - first + slack && counted < 2; ++j) {
            uint32_t f = cands[j];
            // The next IR must begin right behind this one, unless it ends the range.
            if (!(uint64_t(f) + len == high || bit(c, f + len)) ||
                !ir_capture_fits(chain_.captured_ir, d, f, len))
                continue;
            // Copies, so that a trial does not move the caller's bounds. The recursion ends
            // because each side holds fewer devices. An undecided side counts as a fit.
            size_t a = i + 1, b = end;
            uint32_t lo = f + len, hi = high;
            if (!fit_ir(c, a, b, lo, hi))
                continue;
            a = first;
            b = i;
            lo = low;
            hi = f;
            if (!fit_ir(c, a, b, lo, hi))
                continue;
            ++counted;
            where = f;
        }
        if (counted == 2)
            continue; // ambiguous: try the next inner device
        // No candidate suits a device whose length is known, so the whole range is contradictory.
        if (counted == 0)
            return false;
        chain_.devices[i].ir_position = static_cast<int>(where);
        // Both sides are fitted again, because later trials may have overwritten what the
        // successful one left in the devices.
        size_t a = first, b = i;
        uint32_t lo = low, hi = where;
        bool left = fit_ir(c, a, b, lo, hi) && a == b;
        size_t a2 = i + 1, b2 = end;
        uint32_t lo2 = where + len, hi2 = high;
        bool right = fit_ir(c, a2, b2, lo2, hi2) && a2 == b2;
        if (left && right) {
            // Everything placed; otherwise the rest stays undecided.
            first = end;
            low = high;
        }
        return true;
    }
    // No inner device had a unique place, so what the trials wrote is wiped before the range is
    // reported as undecided.
    for (size_t k = first; k < end; ++k) {
        chain_.devices[k].ir_position = -1;
        if (!chain_.devices[k].ir_length_known)
            chain_.devices[k].ir_length = 0;
    }
    return true;
}

bool CHAIN_IR_LAYOUT::all_unknown_placed() const
{
    // A device with an IDCODE may still be unplaced here; load_saved_lengths() passes over its
    // number anyway.
    for (const CHAIN_DEVICE &d : chain_.devices)
        if (d.idcode == 0 && d.ir_position < 0)
            return false;
    return true;
}

void CHAIN_IR_LAYOUT::clear_unsaved_lengths()
{
    // Lengths of devices with an IDCODE stay; the others count as unknown again, so the next fit
    // works them out afresh.
    for (CHAIN_DEVICE &d : chain_.devices)
        if (d.idcode == 0) {
            d.ir_length = 0;
            d.ir_length_known = false;
        }
}

// Empty when every device has an IDCODE or the digest fails, and then nothing is saved or loaded.
// The input is each IDCODE in chain order, then the total IR length, as 4 bytes each, low byte
// first. Changing that layout would orphan the entries already stored.
std::string CHAIN_IR_LAYOUT::chain_hash() const
{
    bool unknown = false;
    std::vector<unsigned char> data;
    auto put = [&data](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            data.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    for (const CHAIN_DEVICE &d : chain_.devices) {
        unknown = unknown || d.idcode == 0;
        put(d.idcode);
    }
    put(chain_.total_ir_length);
    unsigned char digest[16];
    if (!unknown || !plat_md5(data.data(), data.size(), digest))
        return std::string();
    // The first 8 digest bytes become 16 digits, and the last snprintf puts its terminator in the
    // 17th place.
    char text[17];
    for (int k = 0; k < 8; ++k)
        std::snprintf(text + 2 * k, 3, "%02X", digest[k]);
    return std::string(text, 16);
}

namespace {

// Two devices in 14 IR bits, the second without an IDCODE, give for example "2,E:1234567,0".
// load_saved_lengths() reads the same order back.
std::string devices_text(const JTAG_SERVER_CHAIN &chain)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%X,%X:", static_cast<unsigned>(chain.devices.size()),
                  chain.total_ir_length);
    std::string s = buf;
    for (const CHAIN_DEVICE &d : chain.devices) {
        std::snprintf(buf, sizeof buf, "%X,", d.idcode);
        s += buf;
    }
    s.pop_back();
    return s;
}

// Hexadecimal numbers, each after an optional separator from seps.
class HexReader {
public:
    explicit HexReader(const std::string &s) : p_(s.c_str()) {}
    bool next(const char *seps, uint32_t &v)
    {
        // The test for the end comes first, since strchr() also finds the terminating null and
        // would step past the text.
        if (*p_ && std::strchr(seps, *p_))
            ++p_;
        // strtoul() would accept leading blanks or a sign; this refuses them.
        if (!std::isxdigit(static_cast<unsigned char>(*p_)))
            return false;
        char *end;
        unsigned long n = std::strtoul(p_, &end, 16);
        if (n > 0xFFFFFFFFul)
            return false;
        v = static_cast<uint32_t>(n);
        p_ = end;
        return true;
    }

private:
    // Points into the caller's string, which must stay unchanged while the reader is used. That is
    // why a second reader is made once text has been refilled.
    const char *p_;
};

} // namespace

void CHAIN_IR_LAYOUT::save_lengths()
{
    std::string hash = chain_hash();
    if (hash.empty())
        return;
    std::string section = KEY_PREFIX + hash;
    std::string lengths;
    char buf[8];
    for (const CHAIN_DEVICE &d : chain_.devices) {
        // An unplaced device of unknown length is written as 0, so lengths 4, 10 and unknown
        // become "4,A,0".
        std::snprintf(buf, sizeof buf, "%X,", d.ir_length);
        lengths += buf;
    }
    if (!lengths.empty())
        lengths.pop_back();
    // A store that refuses the texts (too long for its grammar) is not an
    // error: the lengths are fitted again next time.
    ZUB_CONFIGURATION &store = server_configuration();
    store.set_value(section + "\\Devices", devices_text(chain_));
    store.set_value(section + "\\Lengths", lengths);
}

// Takes lengths only for devices without an IDCODE. They are gathered first and assigned at the
// end, so a missing or malformed entry returns false with the chain unchanged.
bool CHAIN_IR_LAYOUT::load_saved_lengths()
{
    std::string hash = chain_hash();
    if (hash.empty())
        return false;
    size_t limit = (chain_.devices.size() + 1) * 16;
    std::string section = KEY_PREFIX + hash, text;
    if (!read_config_text(ConfigRole::SERVER, section + "\\Devices", text, limit))
        return false;
    // The section name carries only half the digest, so the count, total length and every IDCODE
    // are compared before the lengths are believed.
    HexReader r(text);
    uint32_t v;
    if (!r.next(",:", v) || v != chain_.devices.size() || !r.next(",:", v) ||
        v != chain_.total_ir_length)
        return false;
    for (const CHAIN_DEVICE &d : chain_.devices)
        if (!r.next(",:", v) || v != d.idcode)
            return false;
    if (!read_config_text(ConfigRole::SERVER, section + "\\Lengths", text, limit))
        return false;
    // The text holds one length per device; the devices with an IDCODE
    // keep theirs, but their numbers are read past all the same.
    HexReader l(text);
    std::vector<uint32_t> lengths;
    for (const CHAIN_DEVICE &d : chain_.devices) {
        if (!l.next(",", v))
            return false;
        if (d.idcode != 0)
            continue;
        if (v > 255)
            return false;
        lengths.push_back(v);
    }
    size_t k = 0;
    for (CHAIN_DEVICE &d : chain_.devices)
        if (d.idcode == 0) {
            d.ir_length = static_cast<uint8_t>(lengths[k++]);
            // A stored 0 means the length was not known, so the device stays open for fitting.
            d.ir_length_known = d.ir_length != 0;
        }
    return true;
}
