// Batch dispatcher and the commands that need no chain.
#include "jtag_server_link.h"

#include <sys/stat.h>

namespace {

enum : uint8_t {
    CMD_GET_VERSION_INFO = 0x83,
    CMD_GET_PARTS_FILE = 0x86,
    CMD_WRITE_CHAIN = 0xA6,
    CMD_DEFINE_DEVICE = 0xA7,
    CMD_CHECK_PASSWORD = 0xF1,
    CMD_SET_CLIENT_VERSION = 0xFE,
    CMD_CONTINUE_COMMAND = 0xFF,
};

const size_t REPLY_MAX = 4096;

}  // namespace

bool JTAG_SERVER_LINK::Reader::num(uint32_t &v) {
    if (end - p < 4)
        return false;
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    p += 4;
    return true;
}

bool JTAG_SERVER_LINK::Reader::str(std::string &s) {
    if (p >= end || static_cast<size_t>(end - p - 1) < p[0])
        return false;
    s.assign(reinterpret_cast<const char *>(p + 1), p[0]);
    p += 1 + p[0];
    return true;
}

bool JTAG_SERVER_LINK::Reader::bytes(unsigned char *out, size_t n) {
    if (static_cast<size_t>(end - p) < n)
        return false;
    std::copy(p, p + n, out);
    p += n;
    return true;
}

JTAG_SERVER_LINK::JTAG_SERVER_LINK(TCPSERVER::LINK &link, JTAG_SERVER_STATE &state)
    : link_(link), state_(state) {
    reply_.reserve(REPLY_MAX);
}

bool JTAG_SERVER_LINK::put_num(uint32_t v) {
    if (reply_.size() + 4 > REPLY_MAX) {
        overflow_ = true;
        return false;
    }
    for (int sh = 24; sh >= 0; sh -= 8)
        reply_.push_back(static_cast<unsigned char>(v >> sh));
    return true;
}

bool JTAG_SERVER_LINK::put_str(const std::string &s) {
    size_t n = s.size() > 255 ? 255 : s.size();
    if (reply_.size() + 1 + n > REPLY_MAX) {
        overflow_ = true;
        return false;
    }
    reply_.push_back(static_cast<unsigned char>(n));
    reply_.insert(reply_.end(), s.begin(), s.begin() + static_cast<long>(n));
    return true;
}

void JTAG_SERVER_LINK::run_batch(const unsigned char *data, size_t len) {
    reply_.clear();
    const unsigned char *p = data, *end = data + len;
    uint8_t status = JS_OK;
    while (p < end) {
        size_t head = reply_.size();
        reply_.insert(reply_.end(), {JS_MALFORMED, 0, 0, 0});
        status = JS_MALFORMED;
        size_t rec_len = end - p >= 4 ? (size_t(p[2]) << 8 | p[3]) : 0;
        if (rec_len >= 4 && rec_len <= static_cast<size_t>(end - p)) {
            uint8_t code = p[0];
            Reader r{p + 4, p + rec_len};
            overflow_ = false;
            status = code < 0x80 ? uint8_t(JS_UNKNOWN) : run_command(code, r);
            if (overflow_) {
                reply_.resize(head + 4);
                status = JS_NO_MEMORY;
            }
            p += rec_len;
        } else {
            p = end;
        }
        size_t rlen = reply_.size() - head;
        reply_[head] = status;
        reply_[head + 2] = static_cast<unsigned char>(rlen >> 8);
        reply_[head + 3] = static_cast<unsigned char>(rlen);
        if (status > 2)
            break;
        // The next reply head needs room too.
        if (p < end && reply_.size() + 4 > REPLY_MAX) {
            reply_[head] = status = JS_NO_MEMORY;
            reply_.resize(head + 4);
            reply_[head + 2] = 0;
            reply_[head + 3] = 4;
            break;
        }
    }
    last_status_ = status;
    if (!reply_.empty() && link_.send_packet(0, reply_.data(), reply_.size()))
        link_.flush_all();
}

uint8_t JTAG_SERVER_LINK::run_command(uint8_t code, Reader &r) {
    switch (code) {
    case CMD_GET_VERSION_INFO: {
        state_.parts.listed_parts();  // loads the part file on demand
        std::string path = state_.program_path.substr(0, 511);
        put_str(state_.version_text);
        put_num(state_.parts.version());
        put_str(path);
        return JS_OK;
    }
    case CMD_GET_PARTS_FILE: {
        struct stat st;
        const std::string &path = state_.parts.part_file();
        uint32_t size = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? static_cast<uint32_t>(st.st_size)
                            : 0;
        put_num(size);
        put_str(path);
        return JS_OK;
    }
    case CMD_WRITE_CHAIN:
        return JS_UNKNOWN;
    case CMD_DEFINE_DEVICE:
        return define_device(r);
    case CMD_CHECK_PASSWORD: {
        uint32_t unused;
        unsigned char challenge[16], answer[16];
        if (!r.num(unused) || !r.bytes(challenge, 16) || !r.bytes(answer, 16))
            return JS_MALFORMED;
        return check_login_answer(challenge, answer) ? JS_OK : JS_WRONG;
    }
    case CMD_SET_CLIENT_VERSION:
        if (!r.num(client_version_))
            return JS_MALFORMED;
        put_num(1);
        return JS_OK;
    case CMD_CONTINUE_COMMAND:
        return last_status_;
    default:
        return JS_UNKNOWN;
    }
}

// DEFINE DEVICE: chain 0 with device 0 changes the part database.  IR
// lengths of 2 to 31 only: saved parts read back with at most 31.
uint8_t JTAG_SERVER_LINK::define_device(Reader &r) {
    uint32_t chain, device, idcode, ir, features, mask, unused;
    std::string name;
    if (!r.num(chain) || !r.num(device) || !r.num(idcode) || !r.num(ir) || !r.num(features) ||
        !r.num(mask) || !r.num(unused) || !r.str(name))
        return JS_MALFORMED;
    if ((mask & 1) || ir == 1 || ir >= 32 || name.empty())
        return JS_BAD_ARGUMENT;
    if ((chain & 0xFF) != 0 || device != 0)
        return JS_NO_CHAIN;  // no chains yet
    PART_ENTRY e;
    e.idcode = idcode & ~mask;
    e.idcode_mask = mask;
    e.ir_length = static_cast<uint8_t>(ir);
    e.features = features;
    e.name = name;
    int st = ir > 0 ? state_.parts.define_part(e) : state_.parts.undefine_part(e);
    return static_cast<uint8_t>(st);
}
