// The simulated chain's protocol: clock characters '0'-'3' (TMS in bit 1,
// TDI in bit 0), '#' and '*' (TDI fed back from TDO, TMS 0 or 1), byte runs
// 'B' header data..., the query 'Q' and the name request 'N'.
#include "jtag_simulator.h"

#include "fiber.h"
#include "platform.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint32_t CONNECT_TIMEOUT_MS = 5000;
// A simulator that stops answering, or answers only a little at a time,
// must not hold the server for ever: this bounds all the waiting from a
// block sent until every answer is in.
const uint32_t ANSWER_TIMEOUT_MS = 10000;
const uint32_t CLOSE_WAIT_MS = 500;
const size_t RECEIVE_MAX = 4096;
// Answers the server may wait for at most before it sends the next block.
const uint64_t AHEAD_MAX = 65536;
const int ERR_ALREADY_CONNECTED = 10037;
const int ERR_NO_ADDRESS = 10009;

bool is_clock_char(unsigned char c)
{
    return (c >= '0' && c <= '3') || c == '#' || c == '*';
}

} // namespace

void JTAG_SIMULATOR::parse_port_text(const std::string &text, std::string &host, uint16_t &port)
{
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = DEFAULT_PORT;
    if (colon == std::string::npos || colon + 1 == text.size())
        return;
    const char *digits = text.c_str() + colon + 1;
    char *end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(digits, &end, 10);
    if (errno || *end || n > 65535 || *digits == '-' || *digits == '+')
        port = 0;
    else if (n != 0)
        port = static_cast<uint16_t>(n);
}

int JTAG_SIMULATOR::resolve(const std::string &host, std::vector<uint32_t> &addresses)
{
    addresses.clear();
    struct in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1 && a.s_addr != 0) {
        addresses.push_back(a.s_addr);
        return 0;
    }
    // The resolver may wait seconds for a name server, and any client may
    // name a host: the look-up runs off the loop.
    struct LookUp {
        std::string host;
        int rc = 0;
        std::vector<uint32_t> addresses;
    };
    auto look = std::make_shared<LookUp>();
    look->host = host;
    bool ended = plat_off_loop([look] {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo *res = nullptr;
        look->rc = getaddrinfo(look->host.c_str(), nullptr, &hints, &res);
        if (look->rc != 0)
            return;
        for (struct addrinfo *p = res; p; p = p->ai_next)
            look->addresses.push_back(
                reinterpret_cast<struct sockaddr_in *>(p->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(res);
    });
    if (!ended)
        return EINTR;
    if (look->rc != 0)
        return look->rc == EAI_NONAME || look->rc == EAI_NODATA ? ERR_NO_ADDRESS : look->rc;
    addresses = std::move(look->addresses);
    return addresses.empty() ? ERR_NO_ADDRESS : 0;
}

bool JTAG_SIMULATOR::probes_later_ = false;

namespace {

std::vector<std::string> probing;

} // namespace

void JTAG_SIMULATOR::probe(const std::string &port_text)
{
    std::string host;
    uint16_t port = 0;
    parse_port_text(port_text, host, port);
    int fd = -1;
    if (connect_to(host, port, fd) == 0) {
        shutdown(fd, SHUT_WR);
        plat_sleep_ms(plat_timeout_ms(BOUND_CLOSE, CLOSE_WAIT_MS));
        close_descriptor(fd);
    }
}

uint8_t JTAG_SIMULATOR::create(const std::string &port_text, uint32_t requested,
                               JTAG_SERVER_CHAIN **out)
{
    if (probes_later_) {
        *out = new JTAG_SIMULATOR(port_text, requested);
        // The probe owns its text: the chain may be gone by the time it runs.
        FIBER *f = new FIBER([port_text] { probe(port_text); });
        f->on_end([f] { delete f; });
        FIBER::start_in_turn(f);
        return JS_OK;
    }
    // The probe comes before the cable, so that nothing can remove the
    // cable while the probe waits on its connection; a port that another
    // probe is trying answers as a port that is served.
    for (const std::string &p : probing)
        if (port_text_matches(p, port_text) || port_text_matches(port_text, p))
            return JS_LOCKED;
    probing.push_back(port_text);
    probe(port_text);
    probing.erase(std::find(probing.begin(), probing.end(), port_text));
    *out = new JTAG_SIMULATOR(port_text, requested);
    return JS_OK;
}

JTAG_SIMULATOR::JTAG_SIMULATOR(const std::string &port_text, uint32_t requested)
    : JTAG_SERVER_CHAIN(requested), port_text_(port_text)
{
    parse_port_text(port_text, host_, port_);
    reset_protocol();
}

JTAG_SIMULATOR::~JTAG_SIMULATOR()
{
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_WR);
        plat_sleep_ms(plat_timeout_ms(BOUND_CLOSE, CLOSE_WAIT_MS));
        close_socket(false);
    }
}

void JTAG_SIMULATOR::reset_protocol()
{
    buf_.assign(1, fd_ >= 0 ? 'R' : ' ');
    run_header_ = 0;
    expect_.clear();
    outstanding_ = 0;
    trace_.clear();
    trace_pos_ = 0;
    untraced_ = 0;
    clear_capture_queue();
}

void JTAG_SIMULATOR::close_socket(bool)
{
    if (fd_ >= 0)
        close_descriptor(fd_);
    fd_ = -1;
}

// Its lingering is turned off first: the close must not wait for a
// simulator that stopped reading (the data still goes out after it).
void JTAG_SIMULATOR::close_descriptor(int fd)
{
    struct linger off = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    FIBER::descriptor_closing(fd);
    ::close(fd);
}

int JTAG_SIMULATOR::connect_socket()
{
    if (fd_ >= 0)
        return ERR_ALREADY_CONNECTED;
    int fd = -1;
    int err = connect_to(host_, port_, fd);
    if (err == 0) {
        fd_ = fd;
        waited_ms_ = 0;
    }
    return err;
}

// A connected socket, or the error: the first address that takes the
// connection within the time-out wins.
int JTAG_SIMULATOR::connect_to(const std::string &host, uint16_t port, int &out)
{
    if (port == 0)
        return ECONNREFUSED;
    std::vector<uint32_t> addresses;
    int err = resolve(host, addresses);
    if (err)
        return err;
    for (uint32_t address : addresses) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        int one = 1;
        struct linger lg = {1, 10};
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
            err = errno;
            ::close(fd);
            return err;
        }
        struct sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = address;
        // Non-blocking for good: every wait on the simulator is a poll
        // within the answer bound.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        int rc = ::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
        if (rc != 0 && errno == EINPROGRESS) {
            struct pollfd p = {fd, POLLOUT, 0};
            socklen_t len = sizeof err;
            err = 0;
            if (plat_poll(&p, 1, static_cast<int>(CONNECT_TIMEOUT_MS)) <= 0)
                err = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            rc = err ? -1 : 0;
        } else if (rc != 0) {
            err = errno;
        }
        if (rc == 0) {
            out = fd;
            return 0;
        }
        close_descriptor(fd);
    }
    return err;
}

uint8_t JTAG_SIMULATOR::open(uint32_t)
{
    if (host_.empty())
        return JS_NO_MEMORY;
    if (connect_socket() != 0)
        return JS_CABLE_GONE;
    byte_runs_ = name_offered_ = ask_name_ = false;
    reset_protocol();
    buf_ += "Q3";
    send_block();
    read_answers(true);
    return fd_ >= 0 ? uint8_t(JS_OK) : uint8_t(JS_CABLE_GONE);
}

// The wait before the socket closes is the close delay, which the cable
// spends open: a lock asked meanwhile takes it over as it is.
uint32_t JTAG_SIMULATOR::close_delay_ms() const
{
    return plat_timeout_ms(BOUND_CLOSE, CLOSE_WAIT_MS);
}

void JTAG_SIMULATOR::close()
{
    flush(true);
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_WR);
        close_socket(false);
    }
    reset_protocol();
}

void JTAG_SIMULATOR::access_pins(uint32_t pins, uint32_t *flags)
{
    if (flags)
        *flags = (pins & 4) ? 3 : 1;
}

void JTAG_SIMULATOR::put(char c)
{
    if (buf_.size() - 1 >= BLOCK_MAX)
        send_block();
    run_header_ = 0;
    buf_ += c;
}

void JTAG_SIMULATOR::put_byte(bool tms, uint8_t byte)
{
    if (run_header_ && run_tms_ == tms && (buf_[run_header_] & 0x3F) < 63 &&
        buf_.size() - 1 < BLOCK_MAX) {
        ++buf_[run_header_];
        buf_ += static_cast<char>(byte);
        return;
    }
    if (buf_.size() - 1 + 3 > BLOCK_MAX)
        send_block();
    buf_ += 'B';
    run_header_ = buf_.size();
    run_tms_ = tms;
    buf_ += static_cast<char>(0x80 | (tms ? 0x40 : 0));
    buf_ += static_cast<char>(byte);
}

void JTAG_SIMULATOR::clock(bool tms, bool tdi, uint32_t count)
{
    char c = static_cast<char>('0' + 2 * tms + tdi);
    for (uint32_t i = 0; i < count; ++i)
        put(c);
}

void JTAG_SIMULATOR::shift_tdo(uint32_t count, bool tms_on_last)
{
    for (uint32_t i = 0; i < count; ++i)
        put(tms_on_last && i + 1 == count ? '*' : '#');
}

uint32_t JTAG_SIMULATOR::shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count)
{
    return stream_pieces(stream, first, count, [&](uint32_t pos, uint32_t end) {
        while (pos < end) {
            uint32_t piece_end = std::min<uint32_t>(end, (pos / 32 + 1) * 32);
            uint32_t len = piece_end - pos;
            uint32_t singles = byte_runs_ ? len % 8 : len;
            for (uint32_t i = 0; i < singles; ++i, ++pos)
                clock(tms, stream.get_bits(pos, 1) != 0, 1);
            for (; pos < piece_end; pos += 8)
                put_byte(tms, static_cast<uint8_t>(stream.get_bits(pos, 8)));
        }
    });
}

bool JTAG_SIMULATOR::flush(bool)
{
    if (buf_.size() <= 1 && expect_.empty())
        return true;
    if (buf_.size() > 1) {
        put(' ');
        send_block();
    }
    read_answers(true);
    return fd_ >= 0;
}

void JTAG_SIMULATOR::send_block()
{
    if (buf_.size() <= 1)
        return;
    // A long scan goes block by block: after a slice of them the others
    // are served first.
    FIBER::checkpoint();
    // The server keeps ahead of the simulator by a few pieces at most, so
    // that a flush (a scan whose client went, say) waits for little.
    if (outstanding_ > AHEAD_MAX)
        read_answers(true, AHEAD_MAX / 2);
    std::string block;
    block.swap(buf_);
    buf_.assign(1, ' ');
    run_header_ = 0;
    if (fd_ < 0) {
        lost();
        return;
    }
    if (expect_.empty()) {
        // Bytes before anything was asked: the simulator is out of step.
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            lost();
            return;
        }
    }
    bool tracing = monitors_present();
    std::vector<unsigned char> trace;
    std::deque<Expect> more;
    auto add = [&more](Kind kind, uint32_t n) {
        if (kind == CLOCKS && !more.empty() && more.back().kind == CLOCKS)
            more.back().count += n;
        else
            more.push_back({kind, n});
    };
    uint64_t answers = 0, bits = 0;
    for (size_t i = 1; i < block.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(block[i]);
        if (is_clock_char(c)) {
            add(CLOCKS, 1);
            ++answers;
            ++bits;
            if (tracing)
                trace.push_back(c == '#' ? 0x20 : c == '*' ? 0x22 : (c - '0') & 3);
        } else if (c == 'B' && i + 1 < block.size()) {
            unsigned char header = static_cast<unsigned char>(block[i + 1]);
            uint32_t n = (header & 0x3F) + 1u;
            add(BYTES, n);
            answers += n;
            bits += 8 * n;
            if (tracing)
                for (uint32_t k = 0; k < n && i + 2 + k < block.size(); ++k)
                    for (int b = 0; b < 8; ++b)
                        trace.push_back(static_cast<unsigned char>(((header & 0x40) ? 2 : 0) |
                                                                   ((block[i + 2 + k] >> b) & 1)));
            i += 1 + n;
        } else if (c == 'Q') {
            add(QUERY, 1);
            ++answers;
        } else if (c == 'N') {
            add(NAME, 1);
            ++answers;
        } else if (c == ' ' && tracing) {
            trace.push_back(0xFF);
        }
    }
    if (tracing) {
        // The earlier blocks' answers make room in the trace.
        if (trace_.size() + trace.size() > TRACE_MAX)
            read_answers(true);
        if (fd_ < 0) {
            lost();
            return;
        }
        trace_.insert(trace_.end(), trace.begin(), trace.end());
    } else {
        untraced_ += bits;
    }
    expect_.insert(expect_.end(), more.begin(), more.end());
    outstanding_ += answers;
    // While the simulator does not take the block, the answers it has sent
    // are read, so that neither side waits for the other's reading.
    for (size_t done = 0; done < block.size();) {
        ssize_t sent = send(fd_, block.data() + done, block.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        short revents = 0;
        if ((sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            !wait_peer(POLLOUT | POLLIN, revents)) {
            lost();
            return;
        }
        if ((revents & POLLIN) && !receive_once())
            return;
    }
    if (outstanding_ >= RECEIVE_MAX)
        read_answers(false);
}

bool JTAG_SIMULATOR::wait_peer(short events, short &revents)
{
    // The answers the simulator holds back until it sees our ACK (its
    // Nagle) would otherwise wait for our delayed ACK.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return plat_wait_within(fd_, events, plat_timeout_ms(BOUND_ANSWER, ANSWER_TIMEOUT_MS),
                            waited_ms_, revents);
}

bool JTAG_SIMULATOR::receive_once()
{
    unsigned char data[RECEIVE_MAX];
    ssize_t n = recv(fd_, data, sizeof data, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (n <= 0 || !consume(data, static_cast<size_t>(n))) {
        lost();
        return false;
    }
    if (expect_.empty())
        waited_ms_ = 0; // the simulator has caught up: a new exchange
    return true;
}

void JTAG_SIMULATOR::read_answers(bool wait, uint64_t down_to)
{
    while (!expect_.empty() && outstanding_ > down_to) {
        if (fd_ < 0) {
            lost();
            return;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        short revents = 0;
        bool ready = wait ? wait_peer(POLLIN, revents) : plat_poll(&p, 1, 0) > 0;
        if (!ready) {
            if (wait)
                lost();
            break;
        }
        uint64_t before = outstanding_;
        if (!receive_once())
            return;
        // Answers that keep coming (the simulator was well ahead) are taken
        // a slice at a time.
        FIBER::checkpoint();
        // Without waiting, go on only while full receives keep coming.
        if (!wait && !(before - outstanding_ >= RECEIVE_MAX && outstanding_ > RECEIVE_MAX - 1))
            break;
    }
    send_trace();
    if (ask_name_ && fd_ >= 0) {
        ask_name_ = false;
        put('N');
        send_block();
        read_answers(true);
    }
}

bool JTAG_SIMULATOR::consume(const unsigned char *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (expect_.empty())
            return false;
        Expect &e = expect_.front();
        unsigned char c = data[i];
        bool done = false;
        switch (e.kind) {
        case CLOCKS: {
            // The clocks' answers that came together go on as one word.
            const size_t k = std::min<size_t>({n - i, e.count, 32});
            uint32_t word = 0;
            for (size_t b = 0; b < k; ++b)
                word |= uint32_t(data[i + b] & 1u) << b;
            deliver_tdo(word, static_cast<unsigned>(k));
            answered(word, static_cast<unsigned>(k));
            e.count -= static_cast<uint32_t>(k);
            outstanding_ -= k - 1; // the last one below
            i += k - 1;
            done = e.count == 0;
            break;
        }
        case BYTES:
            deliver_tdo(c, 8);
            answered(c, 8);
            done = --e.count == 0;
            break;
        case QUERY:
            if (c >= '0' && c <= '9') {
                done = true;
            } else if (c == 'B') {
                byte_runs_ = true;
            } else if (c == 'N') {
                name_offered_ = ask_name_ = true;
            }
            break;
        case NAME:
            if (c == '\n') {
                if (!name_line_.empty() && name_line_.back() == '\r')
                    name_line_.pop_back();
                if (!name_line_.empty())
                    hardware_name_ = name_line_;
                name_line_.clear();
                done = true;
            } else if (name_line_.size() < 63) {
                name_line_ += static_cast<char>(c);
            }
            break;
        }
        if (e.kind == CLOCKS || e.kind == BYTES || done)
            --outstanding_;
        if (done)
            expect_.pop_front();
    }
    return true;
}

void JTAG_SIMULATOR::answered(uint32_t bits, unsigned count)
{
    if (untraced_ >= count) {
        untraced_ -= count;
        return;
    }
    for (unsigned b = 0; b < count; ++b)
        answered((bits >> b) & 1u);
}

void JTAG_SIMULATOR::answered(unsigned bit)
{
    if (untraced_ > 0) {
        --untraced_;
        return;
    }
    while (trace_pos_ < trace_.size() && trace_[trace_pos_] == 0xFF)
        ++trace_pos_;
    if (trace_pos_ >= trace_.size())
        return;
    unsigned char &t = trace_[trace_pos_++];
    if (bit)
        t |= 0x08;
    if (t & 0x20)
        t = static_cast<unsigned char>((t & ~1u) | bit);
}

void JTAG_SIMULATOR::send_trace()
{
    while (trace_pos_ < trace_.size() && trace_[trace_pos_] == 0xFF)
        ++trace_pos_;
    if (trace_pos_ == 0)
        return;
    if (monitors_present())
        notify_monitors(trace_.data(), trace_pos_);
    trace_.erase(trace_.begin(), trace_.begin() + static_cast<long>(trace_pos_));
    trace_pos_ = 0;
}

void JTAG_SIMULATOR::lost()
{
    close_socket(false);
    deliver_zeros();
    expect_.clear();
    outstanding_ = 0;
    untraced_ = 0;
    trace_.clear();
    trace_pos_ = 0;
    ask_name_ = false;
}
