// Parallel-port cables: kind detection, power, register batches and byte
// streams, and the system's parallel-port devices as their driver.
#include "cable_parport.h"

#include "cable_log.h"
#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const uint8_t TCK = 0x01, TMS = 0x02, TDI = 0x40;
// These flags reuse the bits of TCK and of the top base bit. That works because stream bytes never
// carry TCK and the stream base, 0x3C, has bit 7 clear.
const uint8_t STREAM_NO_TDO = 0x01, STREAM_FEEDBACK = 0x80;

// The system's parallel-port devices.  They have no byte-stream mode: the
// version is 2, so the cable runs register batches, one access at a time.
class PpdevBackend : public ParportBackend {
public:
    ~PpdevBackend() override { close(); }
    static std::string device(int number)
    {
        const char *dir = "/dev";
#ifdef SCANHOST_TEST_HOOKS
        if (const char *d = std::getenv("SCANHOST_TEST_PARPORT_DIR"))
            dir = d;
#endif
        return std::string(dir) + "/parport" + std::to_string(number);
    }
    int open(int number, bool query) override
    {
        close();
        // A query opens read-only and claims nothing, so it can look at a port that another
        // program holds.
        fd_ = ::open(device(number).c_str(), (query ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd_ < 0)
            return errno;
        if (!query && ioctl(fd_, PPCLAIM) != 0) {
            // A port claimed elsewhere is reported as EACCES, which open_driver turns into its own
            // status. The error is saved before close, which may change errno.
            int err = errno == EBUSY ? EACCES : errno;
            close();
            return err;
        }
        // Register access depends on this flag, so after a query reads and writes fail without
        // reaching the device.
        claimed_ = !query;
        return 0;
    }
    void close() override
    {
        if (fd_ >= 0) {
            // The claim belongs to the open descriptor, so it is released before that is closed.
            if (claimed_)
                ioctl(fd_, PPRELEASE);
            ::close(fd_);
        }
        fd_ = -1;
        claimed_ = false;
    }
    bool version(uint32_t &v) override
    {
        v = 2;
        return fd_ >= 0;
    }
    bool read_status(uint8_t &s) override
    {
        unsigned char b = 0;
        if (!claimed_ || ioctl(fd_, PPRSTATUS, &b) != 0)
            return false;
        s = b;
        return true;
    }
    bool write_register(int reg, uint8_t value) override
    {
        unsigned char b = value;
        return claimed_ && ioctl(fd_, reg == 2 ? PPWCONTROL : PPWDATA, &b) == 0;
    }
    bool batch(std::vector<Record> &records) override
    {
        // Records run in order and stop at the first failure; writes made before it have already
        // reached the port.
        for (Record &r : records) {
            uint8_t s = 0;
            if (r.op == OP_WRITE_DATA ? !write_register(0, static_cast<uint8_t>(r.value))
                                      : !read_status(s))
                return false;
            if (r.op == OP_READ_STATUS)
                r.value = s;
        }
        return true;
    }
    bool byte_stream(const std::vector<uint8_t> &, std::vector<uint8_t> &) override
    {
        return false;
    }
    bool exists(int number) override
    {
        int fd = ::open(device(number).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // A device that exists but may not be opened by this user still counts as present.
        return errno == EACCES;
    }

private:
    int fd_ = -1;
    bool claimed_ = false;
};

std::unique_ptr<ParportBackend> make_ppdev()
{
    return std::make_unique<PpdevBackend>();
}
ParportFactory factory = &make_ppdev;

} // namespace

void parport_set_factory(ParportFactory f)
{
    // A null factory brings back the system's devices.
    factory = f ? f : &make_ppdev;
}
std::unique_ptr<ParportBackend> parport_make_backend()
{
    return factory();
}

int LANWICK_NT::port_number(const std::string &text)
{
    // LPT names count from 1 and numbers from 0: "LPT1" gives 0, while "LPT0" is refused with -1.
    if (text.size() == 4 && strncasecmp(text.c_str(), "LPT", 3) == 0 &&
        isdigit((unsigned char)text[3]))
        return text[3] - '0' - 1 >= 0 ? text[3] - '0' - 1 : -1;
    // The longer "/dev/parports/" must come before "/dev/parport", which also matches its names
    // and would refuse them for the "s/" left before the digits.
    for (const char *prefix : {"/dev/parports/", "/dev/parport", "/dev/lanwick"}) {
        size_t n = std::strlen(prefix);
        if (text.size() <= n || strncasecmp(text.c_str(), prefix, n) != 0)
            continue;
        const char *digits = text.c_str() + n;
        // At most three digits keep atoi well within range.
        if (std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 3)
            return -1;
        return std::atoi(digits);
    }
    return -1;
}

uint8_t LANWICK_NT::create(const std::string &port, uint32_t requested, JTAG_SERVER_CHAIN **out)
{
    *out = nullptr;
    int number = port_number(port);
    if (number < 0)
        return JS_NO_KIND;
    auto *cable = new LANWICK_NT(number, requested);
    // With requested zero the port is probed before the cable is handed out; otherwise a missing
    // port shows only at open.
    if (requested == 0) {
        uint8_t st = cable->open_driver(true);
        if (st != JS_OK) {
            delete cable;
            return st;
        }
    }
    *out = cable;
    return JS_OK;
}

bool LANWICK_NT::enumerate(uint32_t &index, std::string &port, uint32_t &flag)
{
    std::unique_ptr<ParportBackend> backend = parport_make_backend();
    while (index < 4) {
        // The index moves on before the test, so the next call resumes behind the port just found.
        int number = static_cast<int>(index++);
        if (backend->exists(number)) {
            port = "LPT" + std::to_string(number + 1);
            flag = 0;
            return true;
        }
    }
    return false;
}

LANWICK_NT::LANWICK_NT(int number, uint32_t requested)
    : JTAG_SERVER_CHAIN(requested), number_(number), port_("LPT" + std::to_string(number + 1)),
      backend_(parport_make_backend())
{
}

LANWICK_NT::~LANWICK_NT()
{
    // close writes the power-down registers, which makes sense only while the driver is open.
    if (driver_open_)
        close();
}

std::string LANWICK_NT::hardware_name() const
{
    return kind_ == 1 ? "LanwickMV" : kind_ == 2 ? "LanwickII" : "Lanwick";
}

bool LANWICK_NT::port_matches(const std::string &text) const
{
    return port_number(text) == number_;
}

uint8_t LANWICK_NT::open_driver(bool query)
{
    close_driver();
    int err = backend_->open(number_, query);
    // For a query, a port that is there but held or forbidden is good enough; a real open fails
    // with 85.
    if (err == EACCES)
        return query ? JS_OK : 85;
    if (err != 0)
        return 84;
    uint32_t v = 0;
    if (!backend_->version(v) || v < 2 || v > 0xFFFF) {
        backend_->close();
        return 84;
    }
    // The version chooses the transport for the whole session: 2 means register batches, anything
    // higher byte streams.
    byte_stream_ = v > 2;
    // Bit 7 must be clear in stream mode, where it is the feedback flag.
    base_ = byte_stream_ ? 0x3C : 0xBC;
    stream_.clear();
    records_.clear();
    if (query) {
        backend_->close();
        return JS_OK;
    }
    driver_open_ = true;
    return JS_OK;
}

void LANWICK_NT::close_driver()
{
    if (driver_open_)
        backend_->close();
    driver_open_ = false;
    // Queued clocks are dropped without any TDO being delivered; flush calls deliver_zeros itself
    // after closing here.
    stream_.clear();
    records_.clear();
}

void LANWICK_NT::write_register(uint8_t value, bool control)
{
    // A failed access closes the driver, so the rest of a register sequence does nothing and the
    // caller need only test driver_open_ at its end.
    if (driver_open_ && !backend_->write_register(control ? 2 : 0, value))
        close_driver();
}

uint8_t LANWICK_NT::read_status()
{
    uint8_t s = 255;
    if (!driver_open_)
        return 255;
    if (!backend_->read_status(s)) {
        close_driver();
        return 255;
    }
    return s;
}

int LANWICK_NT::detect()
{
    write_register(0xAE, false);
    plat_sleep_ms(10);
    bool a = read_status() & 0x40;
    // The two values differ only in bit 0x10. The flag a stays false only if status bit 0x40 reads
    // 0 after 0xAE and 1 after 0xBE, that is, follows that data bit; this means kind 2.
    if (!a) {
        write_register(0xBE, false);
        plat_sleep_ms(10);
        a = !(read_status() & 0x40);
    }
    int kind = 0;
    if (a) {
        write_register(0x00, false);
        kind = 1;
        bool b = read_status() & 0x20;
        // The same test for status bit 0x20 following data bit 0x80. If it follows, kind stays 1;
        // if not, status bit 0x40 must follow data bit 0x20 for kind 1, else nothing is attached.
        if (!b) {
            write_register(0x80, false);
            b = !(read_status() & 0x20);
        }
        if (b) {
            write_register(0x00, false);
            kind = 0;
            if (!(read_status() & 0x40)) {
                write_register(0x20, false);
                kind = (read_status() & 0x40) ? 1 : 0;
            }
        }
    } else {
        write_register(0x02, false);
        plat_sleep_ms(10);
        kind = 2;
    }
    write_register(0x00, false);
    // A driver lost during the probes read as 255, so no kind found that way counts.
    if (!driver_open_)
        return 0;
    // A failed detection leaves the earlier kind in place.
    if (kind)
        kind_ = kind;
    return kind;
}

void LANWICK_NT::power_up()
{
    write_register(0xFE, false);
    if (kind_ == 1) {
        write_register(0x06, true);
    } else if (kind_ == 2) {
        write_register(0x04, true);
        plat_sleep_ms(10);
    }
}

void LANWICK_NT::power_down()
{
    if (kind_ == 1) {
        write_register(0x0C, true);
    } else if (kind_ == 2) {
        write_register(0x02, false);
        write_register(0x0B, true);
        plat_sleep_ms(100);
    }
    write_register(0x00, false);
}

uint8_t LANWICK_NT::open(uint32_t)
{
    base_ = 0xBC;
    uint8_t st = open_driver(false);
    if (st != JS_OK)
        return st;
    // Detection needs the open driver, and power_up needs the kind that detection stores.
    if (detect() == 0) {
        close_driver();
        cable_log("Lanwick hardware not attached to port");
        return JS_CABLE_GONE;
    }
    clear_capture_queue();
    alternate_tdo_ = false;
    power_up();
    cable_log("Lanwick hardware attached to port");
    return JS_OK;
}

void LANWICK_NT::close()
{
    // Powering down writes registers, so it must come before the driver closes.
    power_down();
    close_driver();
}

bool LANWICK_NT::tdo_of(uint8_t status) const
{
    // The normal input is inverted and the alternate one is not: a status of 0x00 reads as 1 in
    // normal mode and as 0 in alternate.
    return alternate_tdo_ ? (status & 0x10) != 0 : !(status & 0x80);
}

void LANWICK_NT::put_clock(uint8_t b)
{
    if (byte_stream_) {
        if (stream_.size() >= STREAM_MAX)
            flush(false);
        stream_.push_back(b);
        return;
    }
    // Four free places cover the three records of this clock and the final write that flush adds.
    if (records_.size() > RECORDS_MAX - 4)
        flush(false);
    // Each clock sets TMS and TDI with TCK low, raises TCK, then reads the status. The first write
    // of the next clock lowers TCK again.
    records_.push_back({ParportBackend::OP_WRITE_DATA, b});
    records_.push_back({ParportBackend::OP_WRITE_DATA, uint16_t(b | TCK)});
    records_.push_back({ParportBackend::OP_READ_STATUS, 0});
    last_low_ = b;
}

void LANWICK_NT::clock(bool tms, bool tdi, uint32_t count)
{
    // TMS and TDI both 1 on a base of 0xBC give 0xFE.
    uint8_t b = static_cast<uint8_t>((tdi ? TDI : 0) | (tms ? TMS : 0) | base_);
    for (uint32_t i = 0; i < count; ++i)
        put_clock(b);
}

void LANWICK_NT::shift_tdo(uint32_t count, bool tms_on_last)
{
    for (uint32_t i = 0; i < count; ++i) {
        bool tms = tms_on_last && i + 1 == count;
        if (byte_stream_) {
            // The feedback flag stands in for a TDI value, so these clocks can be queued without
            // waiting for each bit.
            put_clock(static_cast<uint8_t>(base_ | STREAM_FEEDBACK | (tms ? TMS : 0)));
            continue;
        }
        // The bit leaving now goes back in: one driver call per bit.
        flush(false);
        // The flush has run the earlier clocks and left TCK low, so the status shows the bit that
        // the next clock must feed back.
        bool tdo = tdo_of(read_status());
        clock(tms, tdo, 1);
    }
}

bool LANWICK_NT::flush(bool)
{
    if (!driver_open_) {
        stream_.clear();
        records_.clear();
        deliver_zeros();
        return false;
    }
    if (!byte_stream_) {
        if (records_.empty())
            return true;
        // Without this write TCK would stay high after the batch.
        records_.push_back({ParportBackend::OP_WRITE_DATA, last_low_});
        std::vector<ParportBackend::Record> sent = records_;
        // The queue is emptied before any result is handed on, so no record can be sent twice.
        records_.clear();
        if (!backend_->batch(sent)) {
            close_driver();
            deliver_zeros();
            return false;
        }
        // Status reads sit at 2, 5, 8 and so on, one per clock; the closing write falls outside
        // the steps.
        for (size_t i = 2; i < sent.size(); i += 3) {
            last_tdo_ = tdo_of(static_cast<uint8_t>(sent[i].value));
            deliver_tdo(last_tdo_, 1);
        }
        return true;
    }
    if (stream_.empty())
        return true;
    std::vector<uint8_t> bytes;
    bytes.swap(stream_);
    size_t wanted = 0;
    uint64_t offset = 0;
    for (uint8_t &b : bytes) {
        bool discard = true;
        // Raw monitors need every TDO bit. Without them, capture_run decides for each clock by its
        // offset in this batch.
        if (!raw_monitors())
            capture_run(offset, discard);
        else
            discard = false;
        if (discard)
            b |= STREAM_NO_TDO;
        else
            ++wanted;
        ++offset;
    }
    std::vector<uint8_t> back;
    // The reply must hold exactly one byte per wanted clock, since the loop below indexes it
    // without another check.
    if (!backend_->byte_stream(bytes, back) || back.size() != wanted) {
        close_driver();
        deliver_zeros();
        return false;
    }
    std::vector<unsigned char> trace;
    bool tracing = monitors_present();
    size_t k = 0;
    for (uint8_t b : bytes) {
        // Trace bits: 2 for TMS, 1 for TDI, 8 for a TDO of 1, 0x40 for no TDO and 0x20 for
        // feedback, which clears the TDI bit. A clock with TMS, TDI and TDO all 1 gives 0x0B.
        unsigned char t = static_cast<unsigned char>(((b & TMS) ? 2 : 0) | ((b & TDI) ? 1 : 0));
        if (b & STREAM_NO_TDO) {
            drop_tdo(1);
            t |= 0x40;
        } else {
            last_tdo_ = tdo_of(back[k++]);
            deliver_tdo(last_tdo_, 1);
            if (last_tdo_)
                t |= 0x08;
        }
        if (b & STREAM_FEEDBACK)
            t = static_cast<unsigned char>((t | 0x20) & ~1u);
        if (tracing)
            trace.push_back(t);
    }
    if (tracing) {
        // No clock sets bit 7 in its trace byte, so 0xFF can't be mistaken for one.
        trace.push_back(0xFF);
        notify_monitors(trace.data(), trace.size());
    }
    return true;
}

void LANWICK_NT::access_pins(uint32_t pins, uint32_t *flags)
{
    // Queued clocks must reach the cable before the pins change. When they fail, flags is left
    // untouched.
    if (!flush(false))
        return;
    // Pin 0x08 goes into the base, so later clocks keep it. Pins 0x05 on a base of 0xBC make the
    // base 0xB8 and write 0xF9.
    base_ = static_cast<uint8_t>((base_ & 0xB8) | ((pins & 0x08) ? 0x04 : 0));
    write_register(static_cast<uint8_t>(((pins & 1) ? TDI : 0) | ((pins & 2) ? TMS : 0) |
                                        ((pins & 4) ? TCK : 0) | base_),
                   false);
    uint8_t s = read_status();
    // A failed status read returns 255, which gives 2 here.
    if (flags)
        *flags = (!(s & 0x80) ? 1u : 0u) | ((s & 0x10) ? 2u : 0u);
}
