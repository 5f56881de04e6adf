// Port texts, clock set-up, EEPROM text and the firmware loader of the USB
// cable.
#include "cable_usb.h"

#include "cable_log.h"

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
