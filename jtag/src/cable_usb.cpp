// Port texts, clock set-up, EEPROM text and the firmware loader of the USB
// cable.
#include "cable_usb.h"

#include "cable_log.h"
#include "platform.h"
#include "plugin_loader.h"
#include "zub_configuration.h"

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

// Picks the lowest free number: with USB-1 and USB-3 in use it gives USB-2, so a removed cable's
// text is used again.
std::string usb_port_text(const std::vector<std::string> &used)
{
    for (int n = 1;; ++n) {
        std::string t = "USB-" + std::to_string(n);
        if (std::find(used.begin(), used.end(), t) == used.end())
            return t;
    }
}

// Chooses among half the USB clock, a third of it, and a divider of 8 or more; a request of 0
// means as fast as possible. bit() and shift_tdi() take a period below 8 as the sign of the two
// fast modes.
UsbClockSetup usb_clock_setup(uint32_t usb_hz, uint32_t want_hz)
{
    uint32_t r = want_hz ? want_hz : usb_hz;
    if (r >= usb_hz / 2)
        return {usb_hz / 2, 0, false};
    if (r >= usb_hz / 3)
        return {usb_hz / 3, 1, true};
    r = std::max<uint32_t>(r, 10000);
    // The division rounds up so that the result does not exceed the request, and dividers under 8
    // are raised to 8. At 48 MHz a request of 7 MHz gives 7, then 8, so 6 MHz; a request of 1 MHz
    // gives 48.
    uint32_t d = std::max<uint32_t>(8, (usb_hz + r - 1) / r);
    return {usb_hz / d, d, false};
}

uint8_t usb_check_usb_clock(uint32_t hz)
{
    return hz == 48000000 || hz == 30000000 ? 0 : 45;
}

bool usb_eeprom_text(UsbBackend &usb, size_t length, std::string &text)
{
    // Each byte becomes two hex digits, so half the length is read, up to 256 bytes. A length of
    // 200 reads 100 bytes, in requests of 64 and 36.
    size_t n = length >= 514 ? 256 : length / 2;
    text.clear();
    for (size_t at = 0; at < n; at += 64) {
        uint8_t buf[64];
        uint16_t want = static_cast<uint16_t>(std::min<size_t>(64, n - at));
        if (usb.control(true, 0xA2, static_cast<uint16_t>(at), 0, buf, want) != want)
            return false;
        for (uint16_t i = 0; i < want; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", buf[i]);
            text += hex;
        }
    }
    return true;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Without a backend every write counts as done, so load_records() can check a whole file with the
// same code that downloads it.
bool write_byte(UsbBackend *usb, uint16_t address, uint8_t value)
{
    return !usb || usb->control(false, 0xA0, address, 0, &value, 1) == 1;
}

} // namespace

// Reads the file record by record, writing each as soon as it has been checked. bad_line follows
// the line being read and is cleared once the end record was found, so a nonzero value on failure
// names the line where it stopped.
static bool load_records(const std::string &path, UsbBackend *usb, int &version, int &bad_line)
{
    bad_line = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    cable_log("USB-Vexil %s firmware file \"%s\"", usb ? "downloading" : "checking", path.c_str());
    if (!write_byte(usb, 0xE600, 1))
        return false;
    bool ok = false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        bad_line = number;
        if (line.size() > 259)
            return false;
        // The file is read in binary mode, so a carriage return is still on the line and is
        // removed here.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        // Lines that are not records are passed over, except that a version line sets the version
        // as major times 100 plus minor: 1.23 gives 123 and 1.5 gives 105.
        if (line.empty() || line[0] != ':') {
            if (line.size() > 12 && strncasecmp(line.c_str(), "# version = ", 12) == 0) {
                cable_log("USB-Vexil firmware in file is version %s", line.c_str() + 12);
                unsigned major = 0, minor = 0;
                if (std::sscanf(line.c_str() + 12, "%u.%u", &major, &minor) == 2)
                    version = static_cast<int>(major * 100 + minor);
            }
            continue;
        }
        std::vector<uint8_t> bytes;
        if ((line.size() - 1) % 2)
            return false;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            int h = hex_value(line[i]), l = hex_value(line[i + 1]);
            if (h < 0 || l < 0)
                return false;
            bytes.push_back(static_cast<uint8_t>(h * 16 + l));
        }
        // A record is a length byte, two address bytes, a type byte, the data and a checksum,
        // which makes its size the length plus 5.
        if (bytes.size() < 5 || bytes[0] > 64 || bytes.size() != bytes[0] + 5u)
            return false;
        // A corrupted record must not reach the cable.
        uint8_t sum = 0;
        // The checksum is chosen so that all bytes add up to 0 modulo 256: 01 00 00 00 05 FA adds
        // up to 0x100, which leaves 0.
        for (uint8_t b : bytes)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0)
            return false;
        uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
        if (bytes[3] == 1) {
            ok = true;
            break;
        }
        if (bytes[3] != 0)
            return false;
        for (size_t i = 0; i < bytes[0]; ++i)
            if (!write_byte(usb, static_cast<uint16_t>(address + i), bytes[4 + i]))
                return false;
    }
    // A file that ends without its end record is taken as cut short, and the closing write to
    // 0xE600 is not made.
    if (!ok)
        return false;
    bad_line = 0;
    return write_byte(usb, 0xE600, 0);
}

bool usb_load_firmware(const std::string &path, UsbBackend *usb, int &version, int &bad_line)
{
    bool ok = load_records(path, usb, version, bad_line);
    if (!ok && bad_line)
        cable_log("USB-Vexil firmware download failed at line %d", bad_line);
    return ok;
}

// ------------------------------------------------------------- the cable

namespace {
std::vector<JTAG_SERVER_USB_VEXIL *> known; // discovery's cables
// In a bit-bang byte the first three are the levels of the pins and BB_READ asks for one answer
// byte. The same BB_READ bit in a shift run's header asks for an answer to each data byte.
const uint8_t BB_TCK = 0x01, BB_TMS = 0x02, BB_TDI = 0x10, BB_READ = 0x40;
const uint8_t SEND_NOW = 0x5F;
const unsigned IN_TIMEOUT_MS = 5000;
} // namespace

JTAG_SERVER_USB_VEXIL::JTAG_SERVER_USB_VEXIL(std::unique_ptr<UsbBackend> usb,
                                             const std::string &path, uint16_t vendor,
                                             uint16_t product, Kind kind, const std::string &port)
    : JTAG_SERVER_CHAIN(0), usb_(std::move(usb)), path_(path), port_(port), vendor_(vendor),
      product_(product), kind_(kind)
{
}

JTAG_SERVER_USB_VEXIL::~JTAG_SERVER_USB_VEXIL()
{
    close();
    // The cable takes itself off discovery's list, so no dead pointer stays in it whoever deletes
    // the cable.
    known.erase(std::remove(known.begin(), known.end(), this), known.end());
}

// Forgets every byte queued, sent or owed (cancelling what is in flight);
// the captures still waiting get zeros.
void JTAG_SERVER_USB_VEXIL::fail()
{
    bool in_flight = in_posted_ > 0;
    for (Transfer &t : out_slots_) {
        // What is in flight must be noted before the ids are cleared, as it decides whether the
        // backend is told to abort.
        in_flight = in_flight || t.id >= 0;
        t.id = -1;
    }
    for (Transfer &t : in_slots_)
        t.id = -1;
    if (in_flight && open_)
        usb_->abort();
    in_first_ = in_posted_ = 0;
    in_expected_ = in_requested_ = slot_reads_ = 0;
    out_.clear();
    ring_.clear();
    payload_.clear();
    trace_.clear();
    tracing_ = false;
    trace_done_ = 0;
    kept_.clear();
    run_header_ = SIZE_MAX;
    undecoded_ = 0;
    // This comes last, when no queued byte or ring entry is left that could still claim a capture.
    deliver_zeros();
}

// Gives the cable a second try when it opened but did not answer properly, or when it was reported
// gone. The second result stands, so the cable can be open and still not usable.
uint8_t JTAG_SERVER_USB_VEXIL::open(uint32_t)
{
    uint8_t st = try_open();
    if (st == JS_OK && !usable_) {
        close();
        st = try_open();
    } else if (st == JS_CABLE_GONE) {
        st = try_open();
    }
    return st;
}

uint8_t JTAG_SERVER_USB_VEXIL::try_open()
{
    int err = usb_->open(path_);
    if (err != 0) {
        cable_log("USB-Vexil port (%s) open failed (%d)", path_.c_str(), err);
        return err == EACCES ? 89 : 84;
    }
    open_ = usable_ = true;
    cable_log("USB-Vexil port (%s) opened", path_.c_str());
    if (!usb_->describe(desc_) || desc_.vendor != vendor_ || desc_.product != product_) {
        close();
        return JS_CABLE_GONE;
    }
    name_ = desc_.product_name.substr(0, 64);
    serial_ = desc_.serial.substr(0, 16);
    // Cables other than the firmware kind put two status bytes at the head of each IN packet,
    // which the readers strip. An IN packet size no larger than that could carry no data and makes
    // the cable unusable.
    status_bytes_ = kind_ == FIRMWARE_KIND ? 0 : 2;
    transfer_size_ = kind_ == FIRMWARE_KIND ? 8192 : 2048;
    protocol_ = 0;
    if (!desc_.out_ep || !desc_.in_ep || desc_.in_size <= status_bytes_)
        usable_ = false;
    for (uint16_t v : {0, 2, 1})
        if (usb_->control(false, 0, v, 0, nullptr, 0) < 0) {
            close();
            return JS_CABLE_GONE;
        }
    if (usb_->control(false, 9, 1, 0, nullptr, 0) < 0) {
        close();
        return JS_CABLE_GONE;
    }
    base_ = 0x3E;
    // Clears queues and counters left from an earlier session before the first byte is sent.
    fail();
    if (!usable_)
        return JS_OK;
    // Synchronise: a packet of idle bytes, then whatever was owed is drained.
    std::vector<uint8_t> sync(std::max<uint16_t>(desc_.out_size, 1), 0x1E);
    if (kind_ == FIRMWARE_KIND)
        sync.back() = SEND_NOW;
    if (!usb_->bulk_out(sync.data(), sync.size())) {
        usable_ = false;
        return JS_OK;
    }
    std::vector<uint8_t> junk(4096);
    // Twenty reads that do not wait, a millisecond apart, throw away stale answers. One left over
    // would be taken as the reply to the query below.
    for (int i = 0; i < 20; ++i) {
        int n = usb_->bulk_in(junk.data(), junk.size(), 0);
        if (n < 0) {
            usable_ = false;
            return JS_OK;
        }
        plat_sleep_ms(1);
    }
    uint8_t a = 0;
    // protocol_ is still 0 here, so query() sends the plain one-byte form; the answer's upper four
    // bits then give the protocol version.
    if (!query(base_, a)) {
        usable_ = false;
        return JS_OK;
    }
    protocol_ = a >> 4;
    if (a >= 16) {
        uint8_t buf[8];
        if (usb_->control(true, 0xD1, usb_clock_ == 48000000 ? 1 : 2, 0, buf, 8) < 0 ||
            !setup_clock()) {
            usable_ = false;
            return JS_OK;
        }
        if (a & 8) {
            close();
            return 90;
        }
    }
    cable_log("USB-Vexil reports JTAG protocol version %d", protocol_);
    return JS_OK;
}

void JTAG_SERVER_USB_VEXIL::close()
{
    if (!open_)
        return;
    // The order matters: fail() aborts transfers only while open_ is set, so open_ is cleared
    // after it and before the backend closes.
    usable_ = false;
    fail();
    open_ = false;
    usb_->close();
    pad_active_ = false;
    cable_log("USB-Vexil closed");
}

bool JTAG_SERVER_USB_VEXIL::read_in(size_t owed, std::vector<uint8_t> &payload)
{
    payload.clear();
    std::vector<uint8_t> buf(8192);
    size_t packet = desc_.in_size;
    while (payload.size() < owed) {
        int n = usb_->bulk_in(buf.data(), buf.size(), plat_timeout_ms(BOUND_USB, IN_TIMEOUT_MS));
        if (n <= 0)
            return false;
        // Each packet starts with its own status bytes, so they are removed packet by packet. With
        // 64-byte packets and two status bytes, a read of 70 bytes yields 62 and then 4. A packet
        // of status bytes alone adds nothing and the loop reads on.
        for (size_t at = 0; at < size_t(n); at += packet) {
            size_t end = std::min(size_t(n), at + packet);
            for (size_t i = at + status_bytes_; i < end; ++i)
                payload.push_back(buf[i]);
        }
    }
    if (payload.size() > owed) {
        close(); // more than was asked: out of step
        return false;
    }
    return true;
}

// Sets the pins to the given levels and reads one answer byte at once. The flush ahead of it
// empties the pipeline, so the byte that comes back can only be this answer.
bool JTAG_SERVER_USB_VEXIL::query(uint8_t byte, uint8_t &answer)
{
    if (!flush(true))
        return false;
    // The levels stay in base_ without the read bit, so later clocks start from the pins as they
    // were left here.
    base_ = byte & ~BB_READ;
    std::vector<uint8_t> q = {uint8_t(byte | BB_READ)};
    // The newer firmware is told to send its answer at once; base_ follows to put the same levels
    // out again.
    if (protocol_ >= 1) {
        q.push_back(SEND_NOW);
        q.push_back(base_);
    }
    std::vector<uint8_t> in;
    if (!usb_->bulk_out(q.data(), q.size()) || !read_in(1, in))
        return false;
    answer = in[0];
    return true;
}

bool JTAG_SERVER_USB_VEXIL::setup_clock()
{
    UsbClockSetup s = usb_clock_setup(usb_clock_, want_clock_);
    // Queued clocks were built for the old period, so they must go out before the setting changes.
    if (!flush(true))
        return false;
    const uint8_t q[] = {uint8_t(s.extra_low ? 0x5D : 0x5C), SEND_NOW};
    std::vector<uint8_t> in;
    if (!usb_->bulk_out(q, sizeof q) || !read_in(1, in))
        return false;
    // The new values are stored only after the cable has answered, so the clock builder keeps the
    // old timing when the command fails.
    jtag_clock_ = s.clock_hz;
    period_ = s.period;
    extra_low_ = s.extra_low;
    return true;
}

uint8_t JTAG_SERVER_USB_VEXIL::set_parameter(const std::string &name, uint32_t value)
{
    if (protocol_ < 1)
        return JS_UNKNOWN;
    if (name == "InternalMaxSelect")
        return usb_->control(false, 0x8F, static_cast<uint16_t>(value), 0, nullptr, 0) < 0
                   ? uint8_t(JS_CABLE_GONE)
                   : uint8_t(JS_OK);
    if (name == "UsbClock") {
        if (usb_check_usb_clock(value))
            return JS_BAD_ARGUMENT;
        uint8_t buf[8];
        if (usb_->control(true, 0xD1, value == 48000000 ? 1 : 2, 0, buf, 8) < 0)
            return JS_CABLE_GONE;
        // setup_clock() divides the USB clock, so the new value has to be stored first.
        usb_clock_ = value;
        setup_clock();
        return JS_OK;
    }
    if (name == "JtagClock") {
        want_clock_ = value;
        setup_clock();
        return JS_OK;
    }
    return JS_UNKNOWN;
}

uint8_t JTAG_SERVER_USB_VEXIL::get_parameter(const std::string &name, uint32_t &value)
{
    if (name == "ExtendedId")
        value = 1;
    else if (name == "UsbClock" && protocol_ >= 1)
        value = usb_clock_;
    else if (name == "JtagClock")
        value = protocol_ >= 1 ? jtag_clock_ : 6000000;
    else
        return JS_UNKNOWN;
    return JS_OK;
}

uint8_t JTAG_SERVER_USB_VEXIL::get_parameter_block(const std::string &name, char *buffer,
                                                   size_t &len)
{
    std::string text;
    if (name == "InternalEepromContents" && protocol_ >= 1) {
        // len comes in as the buffer's capacity. A failed read gives the word empty in place of a
        // partial dump.
        if (!usable_ || !usb_eeprom_text(*usb_, len, text))
            text = std::string("empty").substr(0, len);
    } else if (name == "SerialNumber") {
        text = serial_.substr(0, len);
    } else {
        return JS_UNKNOWN;
    }
    text = text.substr(0, len);
    // The text is copied without a terminating zero; the caller goes by len.
    std::copy(text.begin(), text.end(), buffer);
    len = text.size();
    return JS_OK;
}

void JTAG_SERVER_USB_VEXIL::access_pins(uint32_t pins, uint32_t *flags)
{
    if (!usable_)
        return;
    // Moves each pin bit to its place in the cable's byte: pins 0x05, TCK and TDI, becomes 0x31
    // with the fixed 0x20.
    uint8_t b = static_cast<uint8_t>(0x20 | ((pins & 0x02) ? BB_TMS : 0) |
                                     ((pins & 0x01) ? BB_TDI : 0) | ((pins & 0x04) ? BB_TCK : 0) |
                                     ((pins & 0x10) ? 0x04 : 0) | ((pins & 0x08) ? 0x08 : 0));
    uint8_t answer = 0;
    if (!query(b, answer)) {
        valid = false;
        return;
    }
    if (flags)
        *flags = answer & 3;
}

// Tells whether any capture wants a TDO bit among the next clocks. The capture queue begins at the
// oldest undecoded clock, so the new clocks lie undecoded_ further on.
bool JTAG_SERVER_USB_VEXIL::wanted(uint32_t bits)
{
    if (raw_monitors())
        return true;
    for (uint32_t i = 0; i < bits;) {
        bool discard = true;
        uint64_t run = capture_run(undecoded_ + i, discard);
        if (run == 0)
            return false;
        // One wanted bit is enough: if five of eight clocks are discarded and the sixth is wanted,
        // the whole byte is read.
        if (!discard)
            return true;
        i += static_cast<uint32_t>(std::min<uint64_t>(run, bits - i));
    }
    return false;
}

// Records what the clocks just queued owe, in clock order, for decode() to work through. The count
// is in answer bytes, except for SKIP, where it is in clocks and adds nothing to slot_reads_.
void JTAG_SERVER_USB_VEXIL::add_entry(Read kind, uint32_t count)
{
    bool keep = pad_active_ && kind != SKIP && kind != DROP;
    if (kind != SKIP)
        slot_reads_ += count;
    // Neighbours of one kind and keep flag share an entry, so 100 unread clocks take one place in
    // the ring. Single-bit reads are not merged.
    if (!ring_.empty() && ring_.back().kind == kind && kind != READ_BIT &&
        ring_.back().keep == keep)
        ring_.back().count += count;
    else
        ring_.push_back({kind, count, keep});
}

// Monitors see every clock: TMS as bit 1, TDI as bit 0, 0x40 when its TDO
// is not read (0x08 is added when a read TDO comes back as 1).
// A monitor that comes while clocks are pending starts with the next clock
// after them, so every trace byte lines up with its TDO.
void JTAG_SERVER_USB_VEXIL::trace_clock(bool tms, bool tdi, bool read)
{
    if (!monitors_present())
        return;
    if (!tracing_) {
        if (undecoded_ != 0)
            return;
        tracing_ = true;
        trace_.clear();
        trace_done_ = 0;
    }
    trace_.push_back(static_cast<uint8_t>((tms ? 0x02 : 0) | (tdi ? 0x01 : 0) | (read ? 0 : 0x40)));
}

void JTAG_SERVER_USB_VEXIL::decoded_tdo(bool keep, uint32_t value, unsigned bits)
{
    // Bits are taken lowest first, the order in which they were clocked, and trace_done_ moves
    // along with them.
    for (unsigned k = 0; k < bits; ++k) {
        bool one = (value >> k) & 1;
        if (keep)
            kept_.push_back(one);
        if (tracing_ && trace_done_ < trace_.size()) {
            if (one)
                trace_[trace_done_] |= 0x08;
            ++trace_done_;
        }
    }
    undecoded_ -= bits;
    deliver_tdo(value, bits);
}

// One clock as bit-bang bytes; only a wanted TDO is asked for.
void JTAG_SERVER_USB_VEXIL::bit(bool tms, bool tdi)
{
    // Slow clocks split the period in two, with the odd byte low: a period of 9 gives five bytes
    // low and four high. The fast modes use one or two low bytes and one high.
    uint32_t low = period_ >= 8 ? (period_ + 1) / 2 : (extra_low_ ? 2 : 1);
    // Room is made for the whole clock before any byte of it is added, so that a clock is not
    // split between two slots.
    room(period_ >= 8 ? period_ : low + 1);
    if (!usable_) {
        drop_tdo(1);
        return;
    }
    // Bit-bang bytes end a shift run, so the next byte shift needs a new header.
    run_header_ = SIZE_MAX;
    bool read = pad_active_ || wanted(1);
    base_ = static_cast<uint8_t>((base_ & ~(BB_TMS | BB_TDI | BB_TCK)) | (tms ? BB_TMS : 0) |
                                 (tdi ? BB_TDI : 0));
    trace_clock(tms, tdi, read);
    out_.insert(out_.end(), low, base_);
    // Only the first byte with TCK high carries the read bit, so a slow clock still brings back
    // exactly one answer.
    out_.push_back(static_cast<uint8_t>(base_ | BB_TCK | (read ? BB_READ : 0)));
    if (period_ >= 8)
        out_.insert(out_.end(), period_ - low - 1, static_cast<uint8_t>(base_ | BB_TCK));
    add_entry(read ? READ_BIT : SKIP, 1);
    // Raised after trace_clock(), which starts a trace only while nothing is undecoded.
    ++undecoded_;
}

void JTAG_SERVER_USB_VEXIL::clock(bool tms, bool tdi, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!usable_) {
            drop_tdo(count - i);
            return;
        }
        bit(tms, tdi);
    }
}

uint32_t JTAG_SERVER_USB_VEXIL::shift_tdi(bool tms, BITSTREAM &stream, uint32_t first,
                                          uint32_t count)
{
    return stream_pieces(stream, first, count, [&](uint32_t pos, uint32_t end) {
        while (pos < end) {
            // Byte shifting is used only in the fast modes, as the slow ones need their period
            // built from bit-bang bytes.
            bool fast = period_ < 8 && usable_;
            // A shift run carries no TMS, so it can go only at the level the pins already hold.
            // Short remainders and a change of TMS are clocked bit by bit, which also brings base_
            // to the new level.
            if (!fast || end - pos < 8 || tms != ((base_ & BB_TMS) != 0)) {
                clock(tms, stream.get_bits(pos, 1) != 0, 1);
                ++pos;
                continue;
            }
            // Eight bits with the TMS level held: one byte of a shift run.
            room(3);
            if (!usable_)
                continue;
            bool read = pad_active_ || wanted(8);
            // A new header is needed when no run is open, when the count in its low six bits has
            // reached 63, or when the read setting changes, since one header covers its whole run.
            if (run_header_ == SIZE_MAX || (out_[run_header_] & 0x3F) == 63 ||
                ((out_[run_header_] & BB_READ) != 0) != read) {
                // The newer firmware takes a header only together with its
                // data, so none ends an OUT packet: an idle byte (TCK low,
                // TMS held) goes there instead.
                size_t packet = std::max<uint16_t>(desc_.out_size, 1);
                if (protocol_ >= 1 && out_.size() % packet == packet - 1)
                    out_.push_back(static_cast<uint8_t>(base_ & ~BB_TCK));
                run_header_ = out_.size();
                out_.push_back(static_cast<uint8_t>(0x80 | (read ? BB_READ : 0)));
            }
            ++out_[run_header_];
            uint8_t data = static_cast<uint8_t>(stream.get_bits(pos, 8));
            out_.push_back(data);
            for (int k = 0; k < 8; ++k)
                trace_clock(tms, (data >> k) & 1, read);
            // A read byte is one answer byte, while an unread one is eight clocks to skip.
            add_entry(read ? READ_BYTES : SKIP, read ? 1 : 8);
            undecoded_ += 8;
            pos += 8;
        }
    });
}

void JTAG_SERVER_USB_VEXIL::pad_start(uint32_t count)
{
    if (count == 0 || !open_)
        return;
    if (!pad_active_) {
        pad_active_ = true;
        kept_.clear();
    }
    uint32_t m = std::min<uint32_t>(count, 64);
    // The captures are told to discard the pad's bits before these are clocked; the active pad
    // makes bit() read and keep them all the same.
    skip_tdo(m);
    clock(false, false, m);
}

void JTAG_SERVER_USB_VEXIL::pad_end()
{
    // The window lasts to the scan's end so that a stretch longer than the
    // pad takes its bits from its own clocks.
    pad_active_ = false;
    kept_.clear();
}

void JTAG_SERVER_USB_VEXIL::shift_tdo(uint32_t count, bool tms_on_last)
{
    if (pad_active_) {
        for (uint32_t i = 0; i < count; ++i) {
            bool tms = tms_on_last && i + 1 == count;
            // The flush brings back all answers still owed, which refills kept_. With a pad of 10
            // and a count of 25, the flushes return 10, 10 and then 5 bits that are fed in before
            // the count ends.
            if (kept_.empty() && usable_)
                flush(false);
            if (kept_.empty()) {
                // Nothing came back to feed in: zeros rather than waiting
                // for bits that never come.
                clock(tms, false, 1);
                continue;
            }
            bool tdi = kept_.front();
            kept_.pop_front();
            clock(tms, tdi, 1);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t answer = 0;
        // The bit at TDO now goes back in at TDI on this clock.
        if (!usable_ || !query(base_, answer)) {
            clock(tms_on_last && i + 1 == count, false, 1);
            continue;
        }
        clock(tms_on_last && i + 1 == count, (answer & tdo_mask_) != 0, 1);
    }
}

// Before bytes more go into the slot being filled: a full slot is sent,
// and the read-back ring is given room for a whole slot of reads.
void JTAG_SERVER_USB_VEXIL::room(size_t bytes)
{
    if (!usable_ || out_.empty() || out_.size() + bytes <= transfer_size_)
        return;
    if (!send_slot(false)) {
        fail();
        usable_ = false;
        return;
    }
    // Each queued byte adds at most one ring entry, so leaving one slot's worth free lets the next
    // slot fill without another check.
    while (usable_ && ring_.size() + transfer_size_ > transfer_size_ * SLOTS) {
        if (in_posted_ == 0 && in_expected_ > 0 && protocol_ >= 1) {
            // The owed bytes make less than a packet: have them sent now.
            uint8_t now = SEND_NOW;
            if (!usb_->bulk_out(&now, 1) || !post_in(true)) {
                fail();
                usable_ = false;
            }
        }
        if (in_posted_ == 0)
            break;
        if (!read_next_in()) {
            fail();
            usable_ = false;
        }
    }
}

// The OUT slot's earlier transfer must have completed before the slot is
// used again; the IN side is read meanwhile so the cable can go on.
bool JTAG_SERVER_USB_VEXIL::wait_out(Transfer &t)
{
    // While answers are outstanding the transfer is only polled and the IN side is read in
    // between. With none outstanding, a timed-out wait means failure.
    for (int tries = 0; t.id >= 0; ++tries) {
        bool reading = in_posted_ > 0;
        int n = usb_->reap(t.id, reading ? 0 : plat_timeout_ms(BOUND_USB, IN_TIMEOUT_MS));
        if (n == UsbBackend::PENDING && (!reading || tries > 100000))
            return false;
        if (n == UsbBackend::PENDING) {
            if (!read_next_in())
                return false;
            continue;
        }
        t.id = -1;
        if (n < 0)
            return false;
    }
    return true;
}

// Sends the slot being filled; a slot that ends a flush first makes what
// the IN side owes whole packets, so that no answer waits in the cable.
bool JTAG_SERVER_USB_VEXIL::send_slot(bool ends_flush)
{
    if (ends_flush) {
        size_t owed = in_expected_ + slot_reads_;
        if (protocol_ >= 1) {
            out_.push_back(SEND_NOW);
        } else if (owed % payload_size()) {
            // A partial IN packet would wait in the cable: fill it with
            // reads whose answers are dropped.
            size_t extra = payload_size() - owed % payload_size();
            // With 62 payload bytes to a packet and 100 owed, 24 reads are added to make two full
            // packets.
            out_.insert(out_.end(), extra, static_cast<uint8_t>((base_ & ~BB_TCK) | BB_READ));
            add_entry(DROP, static_cast<uint32_t>(extra));
        }
    }
    run_header_ = SIZE_MAX;
    if (out_.empty())
        return true;
    Transfer &t = out_slots_[out_turn_];
    if (!wait_out(t))
        return false;
    // The buffer stays with the slot until the transfer has completed, since the backend works on
    // it meanwhile. wait_out() above makes certain that the slot's last transfer is finished
    // before its data is replaced.
    t.data.swap(out_);
    out_.clear();
    out_.reserve(transfer_size_ + 64);
    t.id = usb_->submit(false, t.data.data(), t.data.size());
    if (t.id < 0)
        return false;
    // The bytes this slot asks for count as owed only now that it has been submitted, and
    // post_in() then posts reads for them.
    out_turn_ = (out_turn_ + 1) % SLOTS;
    in_expected_ += slot_reads_;
    slot_reads_ = 0;
    return post_in(ends_flush);
}

// Posts IN reads for the owed bytes not covered yet: whole packets only,
// unless a flush's last slot has the cable send its short packet as well.
bool JTAG_SERVER_USB_VEXIL::post_in(bool ends_flush)
{
    const size_t payload = payload_size();
    while (in_expected_ > in_requested_) {
        size_t open = in_expected_ - in_requested_;
        // With 62 payload bytes to a packet and 100 owed, an ordinary slot posts one packet and
        // leaves 38 for later. The end of a flush on the newer firmware posts two, the second
        // coming back short.
        size_t packets =
            ends_flush && protocol_ >= 1 ? (open + payload - 1) / payload : open / payload;
        if (packets == 0)
            return true;
        // With all IN slots taken, the oldest must be read before its place can be used again.
        if (in_posted_ == SLOTS && !read_next_in())
            return false;
        packets = std::min<size_t>(packets, transfer_size_ / desc_.in_size);
        Transfer &t = in_slots_[(in_first_ + in_posted_) % SLOTS];
        t.data.resize(packets * desc_.in_size);
        t.id = usb_->submit(true, t.data.data(), t.data.size());
        if (t.id < 0)
            return false;
        ++in_posted_;
        in_requested_ += packets * payload;
    }
    return true;
}

// Takes the oldest posted IN read (a time-out with the newer firmware has
// the cable send at once and waits once more) and decodes what came.
bool JTAG_SERVER_USB_VEXIL::read_next_in()
{
    if (in_posted_ == 0)
        return false;
    Transfer &t = in_slots_[in_first_];
    int n = usb_->reap(t.id, plat_timeout_ms(BOUND_USB, IN_TIMEOUT_MS));
    if (n == UsbBackend::PENDING && protocol_ >= 1) {
        uint8_t now = SEND_NOW;
        if (usb_->bulk_out(&now, 1))
            n = usb_->reap(t.id, plat_timeout_ms(BOUND_USB, IN_TIMEOUT_MS));
    }
    if (n < 0)
        return false;
    t.id = -1;
    in_first_ = (in_first_ + 1) % SLOTS;
    --in_posted_;
    // The whole capacity of the transfer is released, even if it came back short, so that
    // post_in() can ask again for the bytes still missing.
    in_requested_ -= std::min(in_requested_, t.data.size() / desc_.in_size * payload_size());
    size_t got = 0;
    for (size_t at = 0; at < size_t(n); at += desc_.in_size) {
        size_t end = std::min(size_t(n), at + desc_.in_size);
        for (size_t i = at + status_bytes_; i < end; ++i, ++got)
            payload_.push_back(t.data[i]);
    }
    // Surplus bytes would shift every later answer onto the wrong clock.
    if (got > in_expected_) {
        close(); // more than was asked: out of step
        return false;
    }
    in_expected_ -= got;
    decode();
    return true;
}

// Hands the received bytes, in clock order, to the captures waiting.
void JTAG_SERVER_USB_VEXIL::decode()
{
    // The ring holds the order of the clocks, so only its front may be resolved. Skipped clocks
    // have no answer byte and are settled as soon as they reach the front.
    while (!ring_.empty()) {
        Entry &e = ring_.front();
        if (e.kind == SKIP) {
            if (tracing_)
                trace_done_ = std::min(trace_.size(), trace_done_ + e.count);
            undecoded_ -= e.count;
            drop_tdo(e.count);
            ring_.pop_front();
            continue;
        }
        while (e.count > 0 && !payload_.empty()) {
            uint8_t b = payload_.front();
            payload_.pop_front();
            --e.count;
            if (e.kind == READ_BIT)
                decoded_tdo(e.keep, (b & tdo_mask_) != 0, 1);
            else if (e.kind == READ_BYTES)
                decoded_tdo(e.keep, b, 8);
        }
        // The rest of this entry waits for the next IN read; its count already allows for the
        // bytes used.
        if (e.count > 0)
            return;
        ring_.pop_front();
    }
}

void JTAG_SERVER_USB_VEXIL::send_trace(bool end_block)
{
    if (!monitors_present()) {
        tracing_ = false;
        trace_.clear();
        trace_done_ = 0;
        return;
    }
    // Only the clocks decoded so far are sent; the later ones stay until their TDO is known.
    std::vector<uint8_t> block(trace_.begin(), trace_.begin() + static_cast<long>(trace_done_));
    trace_.erase(trace_.begin(), trace_.begin() + static_cast<long>(trace_done_));
    trace_done_ = 0;
    if (end_block)
        block.push_back(0xFF);
    if (!block.empty())
        notify_monitors(block.data(), block.size());
}

// Sends what is queued and reads until nothing is owed. Answers are awaited whatever wait says;
// wait adds the completion of the OUT transfers and the end mark in the trace.
bool JTAG_SERVER_USB_VEXIL::flush(bool wait)
{
    if (!usable_) {
        fail();
        return false;
    }
    bool idle = out_.empty() && ring_.empty() && in_expected_ == 0;
    bool ok = idle || send_slot(true);
    while (ok && in_expected_ > 0)
        ok = post_in(true) && read_next_in();
    if (ok) {
        // Skipped clocks at the end have no answer to trigger their decoding, so they are settled
        // here. Anything still in the ring after that means answers were lost.
        decode();
        ok = ring_.empty();
    }
    for (size_t i = 0; ok && wait && i < SLOTS; ++i)
        ok = wait_out(out_slots_[i]);
    if (!ok) {
        // A cable that lost a transfer is out of step: it reports itself
        // gone until it is opened again.
        usable_ = false;
        fail();
        return false;
    }
    if (!idle || wait)
        send_trace(wait);
    return true;
}

// ------------------------------------------------------------- discovery

UsbBus *usb_system_bus();

namespace {
UsbBus *bus_override = nullptr;
std::string firmware_dir;
int file_version = 0; // 0 not read, -1 no usable file

std::string firmware_path(uint16_t product)
{
    // The product number in the file name has bit 0x800 set, so product 0x1234 looks for
    // vexil_1A34.hex.
    char name[32];
    std::snprintf(name, sizeof name, "/vexil_%04X.hex", product | 0x800);
    return (firmware_dir.empty() ? plugin_program_dir() : firmware_dir) + name;
}

// A cable whose firmware differs from the file's gets the file; true when
// it was reprogrammed (it comes back as a new device later).
bool reprogrammed(UsbBus &bus, const UsbDeviceId &d)
{
    std::string path = firmware_path(d.product);
    int line = 0;
    // The file is checked once, without a device, and the result kept for later refreshes. A file
    // that fails the check or has no version above 0 is stored as -1, and no cable is reprogrammed
    // from it.
    if (file_version == 0) {
        int v = -1;
        file_version = usb_load_firmware(path, nullptr, v, line) && v > 0 ? v : -1;
    }
    if (file_version < 0)
        return false;
    std::unique_ptr<UsbBackend> usb = bus.backend();
    UsbDescription desc;
    if (usb->open(d.path) != 0)
        return false;
    bool got = usb->describe(desc);
    int minor = (desc.release & 0xFF);
    // The device release holds decimal digits in four-bit groups, so 0x0123 becomes 123, the same
    // form that the file's version line gives.
    int version = (desc.release >> 8) * 100 + (minor >> 4) * 10 + (minor & 15);
    bool load = got && version != file_version;
    if (load) {
        int v = 0;
        uint32_t start = plat_ticks();
        if (usb_load_firmware(path, usb.get(), v, line))
            cable_log("USB-Vexil firmware download ok (%ums)", plat_ticks() - start);
    }
    usb->close();
    return load;
}

uint16_t config_id(const char *key)
{
    auto v = server_configuration().get_value(key);
    if (!v || v->empty())
        return 0;
    // Base 0 accepts both decimal and 0x forms. Callers treat 0 as not set, which is also what a
    // missing or empty key gives.
    return static_cast<uint16_t>(std::strtoul(v->c_str(), nullptr, 0));
}
} // namespace

void usb_set_bus(UsbBus *bus)
{
    bus_override = bus;
}
void usb_set_firmware_dir(const std::string &dir)
{
    firmware_dir = dir;
    // Forces the next refresh to check the file in the new directory.
    file_version = 0;
}
const std::vector<JTAG_SERVER_USB_VEXIL *> &usb_cables()
{
    return known;
}

void usb_refresh_cables()
{
    UsbBus *bus = bus_override ? bus_override : usb_system_bus();
    uint16_t vendor = config_id("UsbVendorId");
    std::vector<uint16_t> products;
    for (const char *key : {"UsbProductId", "UsbFirmwareProductId"})
        if (uint16_t p = config_id(key))
            products.push_back(p);
    std::vector<UsbDeviceId> present;
    // Without a vendor or a product number nothing is listed, so the known cables count as absent
    // below.
    if (bus && vendor && !products.empty())
        present = bus->list(vendor, products);
    uint16_t loadable = config_id("UsbFirmwareProductId");
    std::vector<bool> seen(known.size(), false);
    std::vector<UsbDeviceId> fresh;
    for (const UsbDeviceId &d : present) {
        bool found = false;
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i]->device_path() == d.path)
                seen[i] = found = true;
        if (!found)
            fresh.push_back(d);
    }
    // Runs from the end so that erasing leaves the lower positions of known and seen matched. An
    // absent cable still in use stays until a later refresh finds it free.
    for (size_t i = known.size(); i-- > 0;)
        if (!seen[i] && known[i]->use_count() == 0) {
            JTAG_SERVER_USB_VEXIL *gone = known[i];
            known.erase(known.begin() + static_cast<long>(i));
            JTAG_SERVER_CHAIN::discard(gone);
        }
    bool reconfigured = false;
    for (const UsbDeviceId &d : fresh) {
        if (d.product == loadable && reprogrammed(*bus, d)) {
            reconfigured = true;
            continue;
        }
        // Collected anew for each cable, so that two added in the same refresh get different port
        // texts.
        std::vector<std::string> used;
        for (JTAG_SERVER_USB_VEXIL *c : known)
            used.push_back(c->port_name());
        auto kind = d.product == loadable ? JTAG_SERVER_USB_VEXIL::FIRMWARE_KIND
                                          : JTAG_SERVER_USB_VEXIL::FIRST_KIND;
        auto *c = new JTAG_SERVER_USB_VEXIL(bus->backend(), d.path, vendor, d.product, kind,
                                            usb_port_text(used));
        // A cable that did not get into the server's table is deleted before it joins the known
        // list.
        if (!c->in_table()) {
            delete c;
            continue;
        }
        known.push_back(c);
        cable_log("USB-Vexil added \"%s [%s]\"", c->hardware_name().c_str(),
                  c->port_name().c_str());
    }
    // Reprogrammed cables come back as new devices at a later refresh.
    if (reconfigured)
        cable_log("USB-Vexils reconfigured, waiting for them to come back");
}

void usb_forget_cables()
{
    std::vector<JTAG_SERVER_USB_VEXIL *> list;
    // The list is emptied first because each destructor erases from known, which would upset a
    // loop running over it.
    list.swap(known);
    for (JTAG_SERVER_USB_VEXIL *c : list)
        delete c;
}
