// The USB download cable, its first pieces: the USB access it runs over
// (UsbBackend), the choice of port texts across refreshes, the firmware
// file loader and the JTAG clock set-up.  The cable's byte protocol is
// not here yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Vendor OUT/IN control request; the bytes moved, or -1.
    virtual int control(bool in, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t *data, uint16_t length) = 0;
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
