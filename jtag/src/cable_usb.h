// The USB download cable: the USB access it runs over (UsbBackend), the
// choice of port texts, the firmware file loader, the JTAG clock set-up and
// the cable itself, which sends its clocks as a byte protocol on a bulk OUT
// pipe and reads TDO back from a bulk IN pipe.
#pragma once

#include "jtag_server_chain.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// What the cable learns from a device's descriptors.
struct UsbDescription {
    uint16_t vendor = 0, product = 0, release = 0;
    std::string product_name, serial;
    uint8_t out_ep = 0, in_ep = 0;
    uint16_t out_size = 0, in_size = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // 0, or an errno (EACCES: refused).
    virtual int open(const std::string &path) = 0;
    virtual void close() = 0;
    virtual bool describe(UsbDescription &d) = 0;
    virtual bool bulk_out(const uint8_t *data, size_t n) = 0;
    // Bytes read (whole IN packets, each with its status bytes first), 0
    // after timeout_ms, -1 on failure.
    virtual int bulk_in(uint8_t *data, size_t n, unsigned timeout_ms) = 0;
    // Bulk transfers in flight: each pipe completes its transfers in the
    // order they were submitted, and data stays the caller's (untouched)
    // until the transfer is reaped.  A transfer number, or -1.
    virtual int submit(bool in, uint8_t *data, size_t n) = 0;
    // Waits up to timeout_ms for a transfer: the bytes it moved (an IN
    // transfer also ends at a short packet) and the number is free again;
    // PENDING when it has not completed (it stays in flight); -1 when it
    // failed.
    static constexpr int PENDING = -2;
    virtual int reap(int transfer, unsigned timeout_ms) = 0;
    // Cancels every transfer in flight; their numbers are free again.
    virtual void abort() = 0;
    // Vendor OUT/IN control request; the bytes moved, or -1.
    virtual int control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length) = 0;
};

// "USB-%d" with the smallest number from 1 that no text in used has.
std::string usb_port_text(const std::vector<std::string> &used);

// The JTAG clock for a USB clock of usb_hz and a request of want_hz (0: as
// fast as possible): the clock, the bytes per bit period (0 and 1 are the
// two fast forms), and whether a second TCK-low byte goes with each bit.
struct UsbClockSetup {
    uint32_t clock_hz;
    uint32_t period;
    bool extra_low;
};
UsbClockSetup usb_clock_setup(uint32_t usb_hz, uint32_t want_hz);

// The USB clocks a cable accepts: 0, or 45 for any other value.
uint8_t usb_check_usb_clock(uint32_t hz);

// "%02X" per byte of the EEPROM of a cable; n = length / 2 bytes, 256 when
// the length is 514 or more, read 64 at a time with request 0xA2.  False
// when a read fails.
bool usb_eeprom_text(UsbBackend &usb, size_t length, std::string &text);

// The firmware file of a product: loads its records into the cable's
// memory through request 0xA0 (with the controller held in reset at
// 0xE600), or only reads it when usb is null.  version gets major * 100 +
// minor from a "# version = " line (unchanged without one).  False and the
// failing line's number on a bad file.
bool usb_load_firmware(const std::string &path, UsbBackend *usb, int &version, int &bad_line);

class JTAG_SERVER_USB_VEXIL : public JTAG_SERVER_CHAIN {
public:
    // The cable kinds: the first one, and the one with loadable firmware.
    enum Kind : uint8_t { FIRST_KIND = 1, FIRMWARE_KIND = 2 };

    JTAG_SERVER_USB_VEXIL(std::unique_ptr<UsbBackend> usb, const std::string &path, uint16_t vendor,
                          uint16_t product, Kind kind, const std::string &port);
    ~JTAG_SERVER_USB_VEXIL() override;

    std::string hardware_name() const override { return name_; }
    uint32_t capabilities() const override { return kind_ == FIRST_KIND ? 0x3800u : 0x800u; }
    std::string port_name() const override { return port_; }
    uint8_t open(uint32_t client_address) override;
    uint8_t status() override { return usable_ ? 0 : 86; }
    void close() override;
    uint8_t set_parameter(const std::string &name, uint32_t value) override;
    uint8_t get_parameter(const std::string &name, uint32_t &value) override;
    uint8_t get_parameter_block(const std::string &name, char *buffer, size_t &len) override;
    void set_mode(bool flag) override { tdo_mask_ = flag ? 2 : 1; }
    void access_pins(uint32_t pins, uint32_t *flags) override;
    uint32_t shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count) override;
    void clock(bool tms, bool tdi, uint32_t count) override;
    void shift_tdo(uint32_t count, bool tms_on_last) override;
    void pad_start(uint32_t count) override;
    void pad_end() override;
    bool flush(bool wait) override;
    uint32_t scan_length(uint32_t count) override { return count | 7; }

    int protocol() const { return protocol_; }
    const std::string &device_path() const { return path_; }
    uint32_t jtag_clock() const { return jtag_clock_; }
    uint32_t period() const { return period_; }

    // OUT and IN transfers that may be in flight at once.
    static constexpr unsigned SLOTS = 16;

private:
    enum Read : uint8_t { READ_BIT, READ_BYTES, SKIP, DROP };
    struct Entry {
        Read kind;
        uint32_t count; // clocks of a SKIP, else IN bytes still to come
        bool keep;      // TDO read inside a pad window, fed back by shift_tdo
    };
    struct Transfer {
        std::vector<uint8_t> data;
        int id = -1; // in flight while not -1
    };
    uint8_t try_open();
    bool setup_clock();
    bool query(uint8_t byte, uint8_t &answer);
    bool wanted(uint32_t bits);
    void add_entry(Read kind, uint32_t count);
    void trace_clock(bool tms, bool tdi, bool read);
    void decoded_tdo(bool keep, uint32_t value, unsigned bits);
    void bit(bool tms, bool tdi);
    bool read_in(size_t owed, std::vector<uint8_t> &payload);
    void room(size_t bytes);
    bool send_slot(bool ends_flush);
    bool wait_out(Transfer &t);
    bool post_in(bool ends_flush);
    bool read_next_in();
    void decode();
    void send_trace(bool end_block);
    void fail();

    size_t payload_size() const { return desc_.in_size - status_bytes_; }

    std::unique_ptr<UsbBackend> usb_;
    std::string path_, port_, name_ = "USB-Vexil variant", serial_;
    uint16_t vendor_, product_;
    Kind kind_;
    UsbDescription desc_;
    bool open_ = false, usable_ = false;
    int protocol_ = 0;
    unsigned status_bytes_ = 2;
    uint32_t usb_clock_ = 48000000, want_clock_ = 0, jtag_clock_ = 6000000, period_ = 0;
    bool extra_low_ = false;
    uint8_t tdo_mask_ = 1;
    uint8_t base_ = 0x3E;
    size_t transfer_size_ = 2048;
    std::vector<uint8_t> out_; // the slot being filled
    Transfer out_slots_[SLOTS], in_slots_[SLOTS];
    size_t out_turn_ = 0;                 // the OUT slot sent next
    size_t in_first_ = 0, in_posted_ = 0; // the IN slots in flight, oldest first
    size_t in_expected_ = 0;              // IN payload bytes owed by the slots sent
    size_t in_requested_ = 0;             // IN payload bytes the posted reads cover
    size_t slot_reads_ = 0;               // IN bytes owed by the slot being filled
    // How each byte that comes back is decoded, oldest first.
    std::deque<Entry> ring_;
    std::deque<uint8_t> payload_;  // received, not decoded yet
    size_t run_header_ = SIZE_MAX; // index of an open shift run's header
    uint32_t undecoded_ = 0;       // clocks encoded whose TDO is not decoded yet
    // One byte per clock from a point where nothing was pending, while
    // monitors listen; trace_done_ of them have their TDO.
    bool tracing_ = false;
    std::vector<uint8_t> trace_;
    size_t trace_done_ = 0;
    // Between pad_start and pad_end every TDO is read and kept here.
    bool pad_active_ = false;
    std::deque<bool> kept_;
};

// The USB devices present, and the access to one of them.
struct UsbDeviceId {
    std::string path;
    uint16_t product;
};
class UsbBus {
public:
    virtual ~UsbBus() = default;
    virtual std::vector<UsbDeviceId> list(uint16_t vendor,
                                          const std::vector<uint16_t> &products) = 0;
    virtual std::unique_ptr<UsbBackend> backend() = 0;
};
// The system's bus (none in a build without USB access); tests put theirs.
void usb_set_bus(UsbBus *bus);

// Keeps one cable per present device: the vendor and the two cable
// products come from the server configuration ("UsbVendorId",
// "UsbProductId", "UsbFirmwareProductId"; decimal or 0x hex); without a
// vendor nothing is looked for.  Cables of devices gone are deleted
// unless open.
void usb_refresh_cables();
// Where the firmware files "vexil_%04X.hex" lie: the program's directory
// unless set.
void usb_set_firmware_dir(const std::string &dir);

// Every USB cable known (they are in the chain table too).
const std::vector<JTAG_SERVER_USB_VEXIL *> &usb_cables();
void usb_forget_cables();
