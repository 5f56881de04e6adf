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

std::string usb_port_text(const std::vector<std::string> &used) {
    for (int n = 1;; ++n) {
        std::string t = "USB-" + std::to_string(n);
        if (std::find(used.begin(), used.end(), t) == used.end())
            return t;
    }
}

UsbClockSetup usb_clock_setup(uint32_t usb_hz, uint32_t want_hz) {
    uint32_t r = want_hz ? want_hz : usb_hz;
    if (r >= usb_hz / 2)
        return {usb_hz / 2, 0, false};
    if (r >= usb_hz / 3)
        return {usb_hz / 3, 1, true};
    r = std::max<uint32_t>(r, 10000);
    uint32_t d = std::max<uint32_t>(8, (usb_hz + r - 1) / r);
    return {usb_hz / d, d, false};
}

uint8_t usb_check_usb_clock(uint32_t hz) { return hz == 48000000 || hz == 30000000 ? 0 : 45; }

bool usb_eeprom_text(UsbBackend &usb, size_t length, std::string &text) {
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

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool write_byte(UsbBackend *usb, uint16_t address, uint8_t value) {
    return !usb || usb->control(false, 0xA0, address, 0, &value, 1) == 1;
}

}  // namespace

static bool load_records(const std::string &path, UsbBackend *usb, int &version, int &bad_line) {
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
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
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
        if (bytes.size() < 5 || bytes[0] > 64 || bytes.size() != bytes[0] + 5u)
            return false;
        // A corrupted record must not reach the cable.
        uint8_t sum = 0;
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
    if (!ok)
        return false;
    bad_line = 0;
    return write_byte(usb, 0xE600, 0);
}

bool usb_load_firmware(const std::string &path, UsbBackend *usb, int &version, int &bad_line) {
    bool ok = load_records(path, usb, version, bad_line);
    if (!ok && bad_line)
        cable_log("USB-Vexil firmware download failed at line %d", bad_line);
    return ok;
}

// ------------------------------------------------------------- the cable

namespace {
std::vector<JTAG_SERVER_USB_VEXIL *> known;  // discovery's cables
const uint8_t BB_TCK = 0x01, BB_TMS = 0x02, BB_TDI = 0x10, BB_READ = 0x40;
const uint8_t SEND_NOW = 0x5F;
const unsigned IN_TIMEOUT_MS = 5000;
}  // namespace

JTAG_SERVER_USB_VEXIL::JTAG_SERVER_USB_VEXIL(std::unique_ptr<UsbBackend> usb,
                                             const std::string &path, uint16_t vendor,
                                             uint16_t product, Kind kind, const std::string &port)
    : JTAG_SERVER_CHAIN(0), usb_(std::move(usb)), path_(path), port_(port), vendor_(vendor),
      product_(product), kind_(kind) {}

JTAG_SERVER_USB_VEXIL::~JTAG_SERVER_USB_VEXIL() {
    close();
    known.erase(std::remove(known.begin(), known.end(), this), known.end());
}

void JTAG_SERVER_USB_VEXIL::fail() {
    out_.clear();
    ring_.clear();
    trace_.clear();
    kept_.clear();
    run_header_ = SIZE_MAX;
    encoded_ = 0;
    deliver_zeros();
}

uint8_t JTAG_SERVER_USB_VEXIL::open(uint32_t) {
    uint8_t st = try_open();
    if (st == JS_OK && !usable_) {
        close();
        st = try_open();
    } else if (st == JS_CABLE_GONE) {
        st = try_open();
    }
    return st;
}

uint8_t JTAG_SERVER_USB_VEXIL::try_open() {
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
    status_bytes_ = kind_ == FIRMWARE_KIND ? 0 : 2;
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
    for (int i = 0; i < 20; ++i) {
        int n = usb_->bulk_in(junk.data(), junk.size(), 0);
        if (n < 0) {
            usable_ = false;
            return JS_OK;
        }
        plat_sleep_ms(1);
    }
    uint8_t a = 0;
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

void JTAG_SERVER_USB_VEXIL::close() {
    if (!open_)
        return;
    open_ = usable_ = false;
    usb_->close();
    out_.clear();
    ring_.clear();
    trace_.clear();
    kept_.clear();
    pad_active_ = false;
    cable_log("USB-Vexil closed");
}

bool JTAG_SERVER_USB_VEXIL::read_in(size_t owed, std::vector<uint8_t> &payload) {
    payload.clear();
    std::vector<uint8_t> buf(8192);
    size_t packet = desc_.in_size;
    while (payload.size() < owed) {
        int n = usb_->bulk_in(buf.data(), buf.size(), plat_timeout_ms(IN_TIMEOUT_MS));
        if (n <= 0)
            return false;
        for (size_t at = 0; at < size_t(n); at += packet) {
            size_t end = std::min(size_t(n), at + packet);
            for (size_t i = at + status_bytes_; i < end; ++i)
                payload.push_back(buf[i]);
        }
    }
    if (payload.size() > owed) {
        close();  // more than was asked: out of step
        return false;
    }
    return true;
}

bool JTAG_SERVER_USB_VEXIL::query(uint8_t byte, uint8_t &answer) {
    if (!flush(true))
        return false;
    base_ = byte & ~BB_READ;
    std::vector<uint8_t> q = {uint8_t(byte | BB_READ)};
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

bool JTAG_SERVER_USB_VEXIL::setup_clock() {
    UsbClockSetup s = usb_clock_setup(usb_clock_, want_clock_);
    if (!flush(true))
        return false;
    const uint8_t q[] = {uint8_t(s.extra_low ? 0x5D : 0x5C), SEND_NOW};
    std::vector<uint8_t> in;
    if (!usb_->bulk_out(q, sizeof q) || !read_in(1, in))
        return false;
    jtag_clock_ = s.clock_hz;
    period_ = s.period;
    extra_low_ = s.extra_low;
    return true;
}

uint8_t JTAG_SERVER_USB_VEXIL::set_parameter(const std::string &name, uint32_t value) {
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

uint8_t JTAG_SERVER_USB_VEXIL::get_parameter(const std::string &name, uint32_t &value) {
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
                                                   size_t &len) {
    std::string text;
    if (name == "InternalEepromContents" && protocol_ >= 1) {
        if (!usable_ || !usb_eeprom_text(*usb_, len, text))
            text = std::string("empty").substr(0, len);
    } else if (name == "SerialNumber") {
        text = serial_.substr(0, len);
    } else {
        return JS_UNKNOWN;
    }
    text = text.substr(0, len);
    std::copy(text.begin(), text.end(), buffer);
    len = text.size();
    return JS_OK;
}

void JTAG_SERVER_USB_VEXIL::access_pins(uint32_t pins, uint32_t *flags) {
    if (!usable_)
        return;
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

bool JTAG_SERVER_USB_VEXIL::wanted(uint32_t bits) {
    if (raw_monitors())
        return true;
    for (uint32_t i = 0; i < bits;) {
        bool discard = true;
        uint64_t run = capture_run(encoded_ + i, discard);
        if (run == 0)
            return false;
        if (!discard)
            return true;
        i += static_cast<uint32_t>(std::min<uint64_t>(run, bits - i));
    }
    return false;
}

void JTAG_SERVER_USB_VEXIL::add_entry(Read kind, uint32_t count) {
    bool keep = pad_active_ && kind != SKIP && kind != DROP;
    if (!ring_.empty() && ring_.back().kind == kind && kind != READ_BIT &&
        ring_.back().keep == keep)
        ring_.back().count += count;
    else
        ring_.push_back({kind, count, keep});
}

// Monitors see every clock: TMS as bit 1, TDI as bit 0, 0x40 when its TDO
// is not read (0x08 is added when a read TDO comes back as 1).
void JTAG_SERVER_USB_VEXIL::trace_clock(bool tms, bool tdi, bool read) {
    if (monitors_present())
        trace_.push_back(static_cast<uint8_t>((tms ? 0x02 : 0) | (tdi ? 0x01 : 0) |
                                              (read ? 0 : 0x40)));
}

void JTAG_SERVER_USB_VEXIL::decoded_tdo(bool keep, uint32_t value, unsigned bits,
                                        size_t &clock) {
    for (unsigned k = 0; k < bits; ++k) {
        bool one = (value >> k) & 1;
        if (keep)
            kept_.push_back(one);
        if (clock < trace_.size() && one)
            trace_[clock] |= 0x08;
        ++clock;
    }
    deliver_tdo(value, bits);
}

// One clock as bit-bang bytes; only a wanted TDO is asked for.
void JTAG_SERVER_USB_VEXIL::bit(bool tms, bool tdi) {
    run_header_ = SIZE_MAX;
    bool read = pad_active_ || wanted(1);
    base_ = static_cast<uint8_t>((base_ & ~(BB_TMS | BB_TDI | BB_TCK)) | (tms ? BB_TMS : 0) |
                                 (tdi ? BB_TDI : 0));
    trace_clock(tms, tdi, read);
    uint32_t low = period_ >= 8 ? (period_ + 1) / 2 : (extra_low_ ? 2 : 1);
    out_.insert(out_.end(), low, base_);
    out_.push_back(static_cast<uint8_t>(base_ | BB_TCK | (read ? BB_READ : 0)));
    if (period_ >= 8)
        out_.insert(out_.end(), period_ - low - 1, static_cast<uint8_t>(base_ | BB_TCK));
    add_entry(read ? READ_BIT : SKIP, 1);
    ++encoded_;
    if (out_.size() >= 8192)
        flush(false);
}

void JTAG_SERVER_USB_VEXIL::clock(bool tms, bool tdi, uint32_t count) {
    if (!usable_) {
        drop_tdo(count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        bit(tms, tdi);
}

uint32_t JTAG_SERVER_USB_VEXIL::shift_tdi(bool tms, BITSTREAM &stream, uint32_t first,
                                          uint32_t count) {
    return stream_pieces(stream, first, count, [&](uint32_t pos, uint32_t end) {
        while (pos < end) {
            bool fast = period_ < 8 && usable_;
            if (!fast || end - pos < 8 || tms != ((base_ & BB_TMS) != 0)) {
                clock(tms, stream.get_bits(pos, 1) != 0, 1);
                ++pos;
                continue;
            }
            // Eight bits with the TMS level held: one byte of a shift run.
            bool read = pad_active_ || wanted(8);
            if (run_header_ == SIZE_MAX || (out_[run_header_] & 0x3F) == 63 ||
                ((out_[run_header_] & BB_READ) != 0) != read) {
                run_header_ = out_.size();
                out_.push_back(static_cast<uint8_t>(0x80 | (read ? BB_READ : 0)));
            }
            ++out_[run_header_];
            uint8_t data = static_cast<uint8_t>(stream.get_bits(pos, 8));
            out_.push_back(data);
            for (int k = 0; k < 8; ++k)
                trace_clock(tms, (data >> k) & 1, read);
            add_entry(read ? READ_BYTES : SKIP, read ? 1 : 8);
            encoded_ += 8;
            pos += 8;
            if (out_.size() >= 8192)
                flush(false);
        }
    });
}

void JTAG_SERVER_USB_VEXIL::pad_start(uint32_t count) {
    if (count == 0 || !open_)
        return;
    if (!pad_active_) {
        pad_active_ = true;
        kept_.clear();
    }
    uint32_t m = std::min<uint32_t>(count, 64);
    skip_tdo(m);
    clock(false, false, m);
}

void JTAG_SERVER_USB_VEXIL::pad_end() {
    // The window lasts to the scan's end so that a stretch longer than the
    // pad takes its bits from its own clocks.
    pad_active_ = false;
    kept_.clear();
}

void JTAG_SERVER_USB_VEXIL::shift_tdo(uint32_t count, bool tms_on_last) {
    if (pad_active_) {
        for (uint32_t i = 0; i < count; ++i) {
            bool tms = tms_on_last && i + 1 == count;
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

bool JTAG_SERVER_USB_VEXIL::flush(bool wait) {
    if (!usable_) {
        fail();
        return false;
    }
    if (!monitors_present())
        trace_.clear();
    if (out_.empty()) {
        if (wait && monitors_present()) {
            const uint8_t end = 0xFF;
            notify_monitors(&end, 1);
        }
        return true;
    }
    size_t owed = 0;
    for (const Entry &e : ring_)
        owed += e.kind == READ_BIT || e.kind == DROP ? e.count : e.kind == READ_BYTES ? e.count : 0;
    size_t payload = desc_.in_size - status_bytes_;
    if (protocol_ >= 1) {
        out_.push_back(SEND_NOW);
    } else if (owed % payload) {
        // A partial IN packet would wait in the cable: fill it with reads
        // whose answers are dropped.
        size_t extra = payload - owed % payload;
        out_.insert(out_.end(), extra, static_cast<uint8_t>(base_ | BB_READ));
        add_entry(DROP, static_cast<uint32_t>(extra));
        owed += extra;
    }
    std::vector<uint8_t> in;
    bool ok = usb_->bulk_out(out_.data(), out_.size()) && (owed == 0 || read_in(owed, in));
    out_.clear();
    run_header_ = SIZE_MAX;
    encoded_ = 0;
    if (!ok) {
        // A cable that lost a transfer is out of step: it reports itself
        // gone until it is opened again.
        ring_.clear();
        usable_ = false;
        fail();
        return false;
    }
    size_t at = 0, clock = 0;
    for (const Entry &e : ring_) {
        switch (e.kind) {
        case SKIP:
            drop_tdo(e.count);
            clock += e.count;
            break;
        case DROP:
            at += e.count;
            break;
        case READ_BIT:
            decoded_tdo(e.keep, (in[at++] & tdo_mask_) != 0, 1, clock);
            break;
        case READ_BYTES:
            for (uint32_t k = 0; k < e.count; ++k)
                decoded_tdo(e.keep, in[at++], 8, clock);
            break;
        }
    }
    ring_.clear();
    // A monitor that came mid-slot has no trace of the slot's start.
    if (monitors_present() && !trace_.empty() && trace_.size() == clock) {
        if (wait)
            trace_.push_back(0xFF);
        notify_monitors(trace_.data(), trace_.size());
    }
    trace_.clear();
    return true;
}

// ------------------------------------------------------------- discovery


UsbBus *usb_system_bus();

namespace {
UsbBus *bus_override = nullptr;
std::string firmware_dir;
int file_version = 0;  // 0 not read, -1 no usable file

std::string firmware_path(uint16_t product) {
    char name[32];
    std::snprintf(name, sizeof name, "/vexil_%04X.hex", product | 0x800);
    return (firmware_dir.empty() ? plugin_program_dir() : firmware_dir) + name;
}

// A cable whose firmware differs from the file's gets the file; true when
// it was reprogrammed (it comes back as a new device later).
bool reprogrammed(UsbBus &bus, const UsbDeviceId &d) {
    std::string path = firmware_path(d.product);
    int line = 0;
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

uint16_t config_id(const char *key) {
    auto v = server_configuration().get_value(key);
    if (!v || v->empty())
        return 0;
    return static_cast<uint16_t>(std::strtoul(v->c_str(), nullptr, 0));
}
}  // namespace

void usb_set_bus(UsbBus *bus) { bus_override = bus; }
void usb_set_firmware_dir(const std::string &dir) {
    firmware_dir = dir;
    file_version = 0;
}
const std::vector<JTAG_SERVER_USB_VEXIL *> &usb_cables() { return known; }

void usb_refresh_cables() {
    UsbBus *bus = bus_override ? bus_override : usb_system_bus();
    uint16_t vendor = config_id("UsbVendorId");
    std::vector<uint16_t> products;
    for (const char *key : {"UsbProductId", "UsbFirmwareProductId"})
        if (uint16_t p = config_id(key))
            products.push_back(p);
    std::vector<UsbDeviceId> present;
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
        std::vector<std::string> used;
        for (JTAG_SERVER_USB_VEXIL *c : known)
            used.push_back(c->port_name());
        auto kind = d.product == loadable ? JTAG_SERVER_USB_VEXIL::FIRMWARE_KIND
                                          : JTAG_SERVER_USB_VEXIL::FIRST_KIND;
        auto *c = new JTAG_SERVER_USB_VEXIL(bus->backend(), d.path, vendor, d.product, kind,
                                            usb_port_text(used));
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

void usb_forget_cables() {
    std::vector<JTAG_SERVER_USB_VEXIL *> list;
    list.swap(known);
    for (JTAG_SERVER_USB_VEXIL *c : list)
        delete c;
}
