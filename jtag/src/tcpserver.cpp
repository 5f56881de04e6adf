// Listening socket, connections, packet reading and the send path.  All of it
// runs on the server thread; sockets are non-blocking, and a batch that must
// wait for its client parks on its fiber within a bounded budget, so one
// client holds up neither the others nor the loop.
#include "tcpserver.h"

#include "fiber.h"
#include "platform.h"
#include "zub_configuration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

const char TCP_GREETING_TEXT[] = "JTAG Server\r\n";

namespace {

const uint32_t LOGIN_TIMEOUT_MS = 20000;
const uint32_t FIRST_IDLE_MS = 1800000;
const uint32_t IDLE_MS = 130000;
const uint32_t STREAM_WAIT_MS = 30000;
const unsigned PENDING_LOGINS_PER_PEER = 4;
const uint32_t LONGEST_HOLD_OFF_MS = 30000;
const uint32_t ACCEPT_RETRY_MS = 1000;
// Descriptors that connections leave free for the server's own work: the
// part file, a configuration change (which holds two at once), a cable.
const int SPARE_DESCRIPTORS = 4;
const uint32_t LOOPBACK = 0x7F000001u;
// What may wait for a client that does not read before it is cut off: the
// notices and other packets that cannot wait for it themselves.
const size_t BACKLOG_MAX = size_t(1) << 20;
// Packets read from one connection in a pass, so that a client flooding
// stream data for no queue gets a share of the pass, not all of it.
const unsigned PACKETS_PER_PASS = 64;

void put32(std::string &s, uint32_t v)
{
    for (int sh = 24; sh >= 0; sh -= 8)
        s += static_cast<char>((v >> sh) & 0xFF);
}

std::string configured_password()
{
    auto pw = server_configuration().get_value(CONFIG_PASSWORD_KEY);
    if (!pw || pw->empty() || pw->size() >= 64)
        return std::string();
    return *pw;
}

int wait_ms_until(uint32_t wake)
{
    int32_t d = static_cast<int32_t>(wake - plat_ticks());
    return d < 0 ? 0 : d;
}

// Whether a new connection would still leave the spare descriptors free;
// errno tells why not.
bool room_for_a_connection(int fd)
{
    int held[SPARE_DESCRIPTORS + 1];
    int got = 0;
    while (got < SPARE_DESCRIPTORS + 1 && (held[got] = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0)
        ++got;
    int err = errno;
    for (int i = 0; i < got; ++i)
        ::close(held[i]);
    errno = err;
    return got == SPARE_DESCRIPTORS + 1;
}

} // namespace

bool check_login_answer(const unsigned char challenge[16], const unsigned char answer[16])
{
    std::string pw = configured_password();
    if (pw.empty())
        return false;
    std::string data(reinterpret_cast<const char *>(challenge), 16);
    data += pw;
    unsigned char digest[16];
    bool ok = plat_md5(data.data(), data.size(), digest) && CRYPTO_memcmp(digest, answer, 16) == 0;
    OPENSSL_cleanse(&data[0], data.size());
    OPENSSL_cleanse(&pw[0], pw.size());
    return ok;
}

// ---- TCPSERVER ------------------------------------------------------------------

TCPSERVER::TCPSERVER(const std::string &address, uint16_t port, FACTORY factory, bool idle_stop)
    : factory_(std::move(factory)), idle_stop_(idle_stop),
      idle_deadline_(plat_ticks() + plat_timeout_ms(BOUND_IDLE, FIRST_IDLE_MS))
{
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 10) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0) {
        ::close(fd);
        return;
    }
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(sa.sin_port);
    watch_listener(true);
}

void TCPSERVER::watch_listener(bool on)
{
    if (fd_ < 0 || on == listener_watched_)
        return;
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = this;
    if (epoll_ctl(epoll_fd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd_, &ev) == 0)
        listener_watched_ = on;
}

TCPSERVER::~TCPSERVER()
{
    links_.clear();
    FIBER::loop_ended();
    if (fd_ >= 0)
        ::close(fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
}

bool TCPSERVER::remote_clients_enabled()
{
    return !configured_password().empty();
}

size_t TCPSERVER::connection_count() const
{
    size_t n = 0;
    for (const auto &l : links_)
        if (l)
            ++n;
    return n;
}

void TCPSERVER::close_all()
{
    for (auto &l : links_)
        if (l && l->is_open()) {
            l->flush(false);
            shutdown(l->fd_, SHUT_WR);
            l->close();
        }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TCPSERVER::remove_closed()
{
    bool removed = false;
    for (auto &l : links_) {
        // A fiber that runs the client's batch, or waits on the socket,
        // still refers to them: they go once it is done.
        if (!l || l->is_open() || l->busy_ || l->waiters_ || l->tearing_down_)
            continue;
        if (l->client_) {
            LINK *link = l.get();
            link->tearing_down_ = true;
            FIBER::spawn([link] {
                link->client_.reset();
                link->tearing_down_ = false;
            });
            if (link->tearing_down_)
                continue;
        }
        l.reset();
        accept_paused_ = false; // a descriptor is free again
        removed = true;
    }
    while (!links_.empty() && !links_.back())
        links_.pop_back();
    return removed;
}

void TCPSERVER::accept_link()
{
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    // Near the limit a connection waits in the queue rather than take the
    // descriptors the server needs for itself.
    int fd = room_for_a_connection(fd_) ? accept4(fd_, reinterpret_cast<struct sockaddr *>(&sa),
                                                  &len, SOCK_NONBLOCK | SOCK_CLOEXEC)
                                        : -1;
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued and the socket readable: watching
            // it now would only spin.
            if (!refusal_logged_ && log_)
                log_(std::string("Out of file descriptors (") + std::strerror(errno) +
                     "): new connections are refused until one is free");
            refusal_logged_ = accept_paused_ = true;
            accept_retry_ = plat_ticks() + ACCEPT_RETRY_MS;
        }
        return;
    }
    refusal_logged_ = false;
    if (len < sizeof sa || sa.sin_family != AF_INET) {
        ::close(fd);
        return;
    }
    uint32_t peer = ntohl(sa.sin_addr.s_addr);
    if (peer != LOOPBACK) {
        // Remote peers need a password, must not be in their back-off after
        // failed logins, and may hold only a few unanswered challenges.
        unsigned pending = 0;
        for (const auto &l : links_)
            if (l && l->is_open() && !l->logged_in_ && l->peer_ == peer)
                ++pending;
        auto f = failures_.find(peer);
        bool backing_off = f != failures_.end() && f->second.count &&
                           plat_tick_before(plat_ticks(), f->second.until);
        if (!remote_clients_enabled() || backing_off || pending >= PENDING_LOGINS_PER_PEER) {
            ::close(fd);
            return;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t slot = 0;
    while (slot < links_.size() && links_[slot])
        ++slot;
    if (slot == links_.size())
        links_.emplace_back();
    links_[slot] = std::make_unique<LINK>(*this, fd, peer, slot);
    links_[slot]->watchable_ = true;
    links_[slot]->update_watch();
    links_[slot]->send_greeting();
}

void TCPSERVER::serve_ready(const struct epoll_event *ev, int n)
{
    for (int i = 0; i < n; ++i) {
        if (ev[i].data.ptr == this) {
            accept_link();
            continue;
        }
        // Connections are deleted only between passes.
        LINK *l = static_cast<LINK *>(ev[i].data.ptr);
        if (!l->is_open())
            continue;
        if (l->busy_) {
            // A client that ended its side while its batch runs or waits
            // its turn has gone: the batch ends at its next piece, its
            // connection at once.
            if (ev[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                l->close(); // the fiber finds it closed
            } else if (ev[i].events & EPOLLIN) {
                // What comes next waits for the batch's end: until then
                // only the connection's end is watched.
                l->came_while_busy_ = true;
                l->update_watch();
            }
        } else if (l->input_enabled_) {
            l->process_input();
        } else if (ev[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            l->close(); // its parked command is abandoned with it
        }
    }
}

bool TCPSERVER::poll(uint32_t deadline, bool has_deadline)
{
    pass_ = PASS_TIMES();
    uint64_t mark = timing_passes_ ? plat_micros() : 0;
    auto lap = [&mark, this](uint64_t &into) {
        if (!timing_passes_)
            return;
        const uint64_t t = plat_micros();
        into = t - mark;
        mark = t;
    };
    // A connection that went may have freed a chain that others wait for:
    // the chain engine takes its turn before the loop waits.
    const bool swept = remove_closed();
    lap(pass_.sweep);
    if (swept)
        return true;
    // A batch that ended with the next one's header read already (it came
    // while the batch waited for stream data) is followed by that one.
    bool ran = false;
    for (size_t i = 0; i < links_.size(); ++i) {
        LINK *l = links_[i].get();
        if (l && l->is_open() && l->control_waiting_ && l->input_enabled_ && !l->busy_) {
            l->process_input();
            ran = true;
        }
    }
    lap(pass_.waiting_input);
    bool pending_output = false;
    for (auto &l : links_)
        if (l && l->is_open() && l->has_output()) {
            l->flush(false);
            pending_output = pending_output || l->has_output();
        }
    lap(pass_.flush);

    uint32_t now = plat_ticks();
    bool have_wake = has_deadline;
    uint32_t wake = has_deadline ? deadline : now + 3600000u;
    auto lower = [&](uint32_t t) {
        if (!have_wake || plat_tick_before(t, wake)) {
            wake = t;
            have_wake = true;
        }
    };
    if (ran)
        lower(now);
    if (pending_output)
        lower(now + 100);
    bool idle_applies = connection_count() == 0 && idle_stop_;
    if (idle_applies && !remote_clients_enabled())
        lower(idle_deadline_);
    for (auto &l : links_)
        if (l && l->is_open() && !l->logged_in_)
            lower(l->login_deadline_);

    // A paused listener is tried again now and then: descriptors may also
    // free up outside this server's connections.
    if (accept_paused_)
        lower(accept_retry_);
    forget_old_failures(now);

    // The readiness set (the listening socket and the connections) and
    // what the parked fibers wait on, in one wait; the set's own wait when
    // no fiber waits on a descriptor (one system call less a pass).
    watch_listener(!accept_paused_ || !plat_tick_before(now, accept_retry_));
    std::vector<struct pollfd> fds;
    fds.push_back({epoll_fd_, POLLIN, 0});
    int wait = wait_ms_until(wake);
    FIBER::add_waits(fds, wait);
    struct epoll_event ev[TCP_MAX_POLLED];
    int ready = 0;
    int n;
    if (fds.size() == 1) {
        n = ready = plat_epoll_wait(epoll_fd_, ev, TCP_MAX_POLLED, wait);
    } else {
        n = plat_poll(fds.data(), fds.size(), wait);
        if (n > 0 && (fds[0].revents & POLLIN))
            ready = epoll_wait(epoll_fd_, ev, TCP_MAX_POLLED, 0);
    }
    lap(pass_.wait);
    now = plat_ticks();
    if (n < 0) {
        idle_deadline_ = now + plat_timeout_ms(BOUND_IDLE, IDLE_MS);
        return true;
    }
    FIBER::pass_begins();
    if (ready > 0)
        serve_ready(ev, ready);
    lap(pass_.sockets);
    const bool resumed = FIBER::resume_ready(fds);
    lap(pass_.fibers);
    if (resumed || n > 0 || ran) {
        idle_deadline_ = now + plat_timeout_ms(BOUND_IDLE, IDLE_MS);
        remove_closed();
        lap(pass_.sweep_after);
        return true;
    }
    if (has_deadline && !plat_tick_before(now, deadline))
        return true;
    if (!plat_tick_before(now, idle_deadline_)) {
        if (idle_applies && !remote_clients_enabled())
            return false;
        idle_deadline_ = now + plat_timeout_ms(BOUND_IDLE, IDLE_MS);
    }
    for (auto &l : links_)
        if (l && l->is_open() && !l->logged_in_ && !plat_tick_before(now, l->login_deadline_))
            l->close();
    return true;
}

// ---- TCPSERVER::LINK ------------------------------------------------------------

// A record of failed logins lives for its hold-off and the longest
// hold-off after it (so that failures in quick succession still lengthen
// the hold-off), then goes: the table does not grow with every address
// that ever failed.  Swept at most once a second.
void TCPSERVER::forget_old_failures(uint32_t now)
{
    if (failures_.empty() || plat_tick_before(now, failures_swept_ + 1000))
        return;
    failures_swept_ = now;
    const uint32_t keep = plat_timeout_ms(BOUND_HOLD_OFF, LONGEST_HOLD_OFF_MS);
    for (auto it = failures_.begin(); it != failures_.end();)
        if (plat_tick_before(it->second.until + keep, now))
            it = failures_.erase(it);
        else
            ++it;
}

TCPSERVER::LINK::LINK(TCPSERVER &server, int fd, uint32_t peer, size_t slot)
    : server_(server), fd_(fd), peer_(peer), slot_(slot)
{
}

TCPSERVER::LINK::~LINK()
{
    client_.reset();
    for (auto &list : rx_)
        for (RXFIFO *q : list)
            q->finished();
    if (fd_ >= 0) {
        flush(false);
        shutdown(fd_, SHUT_WR);
    }
    close();
    for (TXFIFO *q : tx_)
        delete q;
}

void TCPSERVER::LINK::close()
{
    if (fd_ >= 0) {
        if (watched_)
            epoll_ctl(server_.epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
        watched_ = false;
        FIBER::descriptor_closing(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    reset_send_state();
    backlog_.clear();
    backlog_bytes_ = 0;
}

void TCPSERVER::LINK::set_input_enabled(bool on)
{
    input_enabled_ = on;
    update_watch();
}

void TCPSERVER::LINK::set_busy(bool on)
{
    busy_ = on;
    if (!on)
        came_while_busy_ = false;
    update_watch();
}

// Read when it may be; a parked command's connection, and a busy one
// (its fiber reads what it needs itself), watched for its end: a client
// that is gone must not hold a chain, nor its connection, until its
// command would have ended.  A busy one keeps the watch it had until
// input comes (a client that waits for its answer sends none), so that a
// small batch costs no change of the readiness set.
void TCPSERVER::LINK::update_watch()
{
    if (fd_ < 0 || !watchable_)
        return;
    const uint32_t reading = EPOLLIN | EPOLLRDHUP;
    uint32_t want = EPOLLRDHUP;
    if (!busy_ && input_enabled_)
        want = reading;
    else if (busy_ && !came_while_busy_ && watched_)
        want = watch_mask_;
    if (watched_ && want == watch_mask_)
        return;
    struct epoll_event ev = {};
    ev.events = want;
    ev.data.ptr = this;
    if (epoll_ctl(server_.epoll_fd_, watched_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd_, &ev) != 0) {
        close(); // a connection that cannot be watched would never be served
        return;
    }
    watched_ = true;
    watch_mask_ = want;
}

// Nothing queued refers to queue memory any more: retired queues go.
void TCPSERVER::LINK::reset_send_state()
{
    start_ = fill_ = nseg_ = 0;
    for (TXFIFO *q : done_)
        delete q;
    done_.clear();
}

void TCPSERVER::LINK::send_greeting()
{
    trusted_ = logged_in_ = peer_ == LOOPBACK;
    login_deadline_ = plat_ticks() + plat_timeout_ms(BOUND_LOGIN, LOGIN_TIMEOUT_MS);
    std::string g(1, static_cast<char>(sizeof TCP_GREETING_TEXT - 1));
    g += TCP_GREETING_TEXT;
    put32(g, TCP_PROTOCOL_VERSION);
    if (trusted_) {
        put32(g, 0);
    } else {
        put32(g, TCP_AUTH_CHALLENGE);
        if (!plat_random_bytes(challenge_, sizeof challenge_)) {
            close();
            return;
        }
        g.append(reinterpret_cast<const char *>(challenge_), sizeof challenge_);
    }
    if (!send_packet(0, g.data(), g.size()))
        return;
    if (trusted_ && server_.factory_)
        client_ = server_.factory_(*this);
}

void TCPSERVER::LINK::append_packet(unsigned channel, const unsigned char *data, size_t len,
                                    bool copy)
{
    size_t n = len - 1;
    send_buf_[fill_++] = static_cast<unsigned char>((channel << 4) | (n >> 8));
    send_buf_[fill_++] = static_cast<unsigned char>(n & 0xFF);
    if (copy) {
        std::memcpy(send_buf_ + fill_, data, len);
        fill_ += len;
    }
    close_segment();
    if (!copy)
        seg_[nseg_++] = {const_cast<unsigned char *>(data), len};
}

// Describes the send-buffer bytes not yet in a segment; bytes that follow
// the last segment join it.
void TCPSERVER::LINK::close_segment()
{
    if (fill_ == start_)
        return;
    struct iovec *last = nseg_ ? &seg_[nseg_ - 1] : nullptr;
    if (last && static_cast<unsigned char *>(last->iov_base) + last->iov_len == send_buf_ + start_)
        last->iov_len += fill_ - start_;
    else
        seg_[nseg_++] = {send_buf_ + start_, fill_ - start_};
    start_ = fill_;
}

bool TCPSERVER::LINK::send_packet(unsigned channel, const void *data, size_t len, bool may_wait)
{
    if (fd_ < 0 || len == 0 || len > TCP_PACKET_MAX || channel > 15)
        return false;
    const unsigned char *payload = static_cast<const unsigned char *>(data);
    drain_backlog();
    if (!backlog_.empty() || !has_room(2 + len)) {
        // A client that does not read holds up the fiber that sends to it,
        // for the stream time-out at most, and nothing else.
        if (!may_wait || !FIBER::current())
            return backlog_packet(channel, payload, len);
        while (!backlog_.empty() || !has_room(2 + len))
            if (!flush(true))
                return false;
    }
    append_packet(channel, payload, len, true);
    while (has_room(COPY_BELOW) && append_stream_chunk()) {
    }
    return flush(false);
}

bool TCPSERVER::LINK::backlog_packet(unsigned channel, const unsigned char *data, size_t len)
{
    if (backlog_bytes_ + 2 + len > BACKLOG_MAX) {
        close();
        return false;
    }
    std::vector<unsigned char> p(2 + len);
    p[0] = static_cast<unsigned char>((channel << 4) | ((len - 1) >> 8));
    p[1] = static_cast<unsigned char>((len - 1) & 0xFF);
    std::memcpy(p.data() + 2, data, len);
    backlog_bytes_ += p.size();
    backlog_.push_back(std::move(p));
    return flush(false);
}

void TCPSERVER::LINK::drain_backlog()
{
    while (!backlog_.empty() && has_room(backlog_.front().size())) {
        const std::vector<unsigned char> &p = backlog_.front();
        std::memcpy(send_buf_ + fill_, p.data(), p.size());
        fill_ += p.size();
        close_segment();
        backlog_bytes_ -= p.size();
        backlog_.pop_front();
    }
}

// The queue after q in the list, or none when q is the last.
static TXFIFO *following(const std::vector<TXFIFO *> &list, TXFIFO *q)
{
    auto it = std::find(list.begin(), list.end(), q);
    return it == list.end() || it + 1 == list.end() ? nullptr : *(it + 1);
}

void TCPSERVER::LINK::retire_tx(TXFIFO *q)
{
    if (serve_next_ == q)
        serve_next_ = following(tx_, q);
    tx_.erase(std::remove(tx_.begin(), tx_.end(), q), tx_.end());
    q->detach();
    done_.push_back(q);
}

// Appends one chunk of the queue to serve next; false when no queue has
// data now.  Small chunks are copied, larger ones go out of the queue's own
// memory.
bool TCPSERVER::LINK::append_stream_chunk()
{
    for (;;) {
        TXFIFO *q = serve_next_ ? serve_next_ : tx_.empty() ? nullptr : tx_.front();
        if (!q)
            return false;
        long n = q->available(TCP_PACKET_MAX);
        if (n == 0) {
            retire_tx(q);
            continue;
        }
        if (n < 0)
            return false;
        bool copy = static_cast<size_t>(n) < COPY_BELOW;
        if (copy) {
            n = q->available((SEND_ROOM - fill_ - 2) & ~size_t(3));
            if (n <= 0)
                return false;
        }
        unsigned char *at = q->take(static_cast<size_t>(n));
        append_packet(q->channel() + 4u, at, static_cast<size_t>(n), copy);
        serve_next_ = q->in_turn() ? following(tx_, q) : nullptr;
        return true;
    }
}

bool TCPSERVER::LINK::flush(bool block)
{
    while (fd_ >= 0) {
        close_segment();
        if (nseg_ == 0) {
            reset_send_state();
            drain_backlog();
            if (nseg_ == 0)
                return true;
            continue;
        }
        struct msghdr m = {};
        m.msg_iov = seg_;
        m.msg_iovlen = nseg_;
        ssize_t sent = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close();
            return false;
        }
        size_t left = sent > 0 ? static_cast<size_t>(sent) : 0, done = 0;
        while (done < nseg_ && left >= seg_[done].iov_len)
            left -= seg_[done++].iov_len;
        if (done < nseg_ && left) {
            seg_[done].iov_base = static_cast<unsigned char *>(seg_[done].iov_base) + left;
            seg_[done].iov_len -= left;
        }
        std::memmove(seg_, seg_ + done, (nseg_ - done) * sizeof seg_[0]);
        nseg_ -= done;
        if (nseg_ == 0 || sent > 0)
            continue;
        if (!block)
            return true;
        if (!wait_writable())
            return false;
    }
    return false;
}

// Every wait of one batch for this client draws on one budget, so that a
// client that keeps sending or reading just fast enough cannot hold the
// server wait by wait; the client that used it up is cut off.  A stop
// request ends the wait at once.
bool TCPSERVER::LINK::budgeted_wait(short events, short &revents, uint32_t limit_ms)
{
    const uint32_t budget = plat_timeout_ms(BOUND_STREAM, STREAM_WAIT_MS);
    const bool limited = limit_ms > 0 && waited_ms_ < budget && limit_ms < budget - waited_ms_;
    uint32_t waited = limited ? 0 : waited_ms_;
    revents = 0;
    // A fiber parked here keeps the connection (and its client) from going.
    ++waiters_;
    bool ok = plat_wait_within(fd_, events, limited ? limit_ms : budget, waited, revents);
    --waiters_;
    if (limited)
        waited_ms_ += waited;
    else
        waited_ms_ = waited;
    if (ok && fd_ >= 0 && !(revents & (POLLERR | POLLNVAL)))
        return true;
    if (limited && fd_ >= 0 && !plat_stopping() && waited >= limit_ms)
        return false; // the limit, not the budget: the connection stays
    close();
    return false;
}

// While we wait to write, stream data from a client that is itself blocked
// sending is read, so that neither side waits for ever.
bool TCPSERVER::LINK::wait_writable()
{
    short revents = 0;
    if (!budgeted_wait(control_waiting_ ? POLLOUT : POLLOUT | POLLIN, revents))
        return false;
    if ((revents & (POLLIN | POLLHUP)) && !(revents & POLLOUT) && !control_waiting_) {
        int r = read_packet();
        if (r < 0) {
            close();
            return false;
        }
        if (r > 0 && channel_ == 0)
            control_waiting_ = true;
    }
    return true;
}

void TCPSERVER::LINK::attach_tx(TXFIFO *q, uint16_t channel_index, bool in_turn)
{
    q->attach(channel_index, in_turn);
    tx_.push_back(q);
}

void TCPSERVER::LINK::detach_tx(TXFIFO *q)
{
    if (std::find(tx_.begin(), tx_.end(), q) != tx_.end())
        retire_tx(q);
    if (!has_output())
        reset_send_state();
}

bool TCPSERVER::LINK::holds_tx(const TXFIFO *q) const
{
    return std::find(tx_.begin(), tx_.end(), q) != tx_.end();
}

void TCPSERVER::LINK::attach_rx(RXFIFO *q, uint16_t channel_index)
{
    if (channel_index < 12) {
        q->attach(channel_index);
        rx_[channel_index].push_back(q);
    }
}

void TCPSERVER::LINK::detach_rx(RXFIFO *q)
{
    // A packet that comes straight into the queue's memory goes on in the
    // connection's own buffer.
    if (payload_queue_ == q) {
        std::memcpy(payload_, payload_at_, payload_count_);
        payload_at_ = payload_;
        payload_queue_ = nullptr;
    }
    for (size_t k = 0; k < 12; ++k) {
        auto &list = rx_[k];
        auto it = std::find(list.begin(), list.end(), q);
        if (it == list.end())
            continue;
        list.erase(it);
        // What the client still sends for a stream a cut wait left short
        // is not the next stream's.
        if (wait_cut_)
            discard_[k] += q->missing_bytes();
    }
    q->finished();
}

// A whole stream packet is in the payload buffer: the first queue of its
// channel takes it.  One without room for it is dropped (and fails), and the
// data with it.
void TCPSERVER::LINK::route_stream_packet()
{
    if (channel_ < 4)
        return;
    size_t &discard = discard_[channel_ - 4];
    if (discard > 0) {
        discard = payload_len_ < discard ? discard - payload_len_ : 0;
        return;
    }
    auto &list = rx_[channel_ - 4];
    if (list.empty())
        return;
    RXFIFO *q = list.front();
    unsigned char *at = q->room(payload_len_);
    if (payload_queue_ == q && at == payload_at_)
        payload_queue_ = nullptr; // it came where it belongs
    else if (at)
        std::memcpy(at, payload_at_, payload_len_);
    payload_at_ = payload_;
    if (q->arrived(payload_len_) || !at) {
        list.erase(list.begin());
        q->finished();
    }
}

bool TCPSERVER::LINK::wait_bits(RXBITSTREAM &rx, uint32_t bits)
{
    wait_until([&] { return rx.producer_pos >= bits || !rx.attached(); });
    return fd_ >= 0 && rx.producer_pos >= bits;
}

bool TCPSERVER::LINK::wait_full(RXRAWFIFO &rx)
{
    wait_until([&] { return rx.full() || !rx.attached(); });
    return fd_ >= 0 && rx.full() && rx.attached();
}

void TCPSERVER::LINK::wait_until(const std::function<bool()> &done)
{
    const uint32_t bound = wait_bound_ms_;
    const uint32_t start = plat_ticks();
    while (fd_ >= 0 && !done()) {
        if (control_waiting_)
            return;
        int r = read_packet();
        if (r < 0) {
            close();
            return;
        }
        if (r > 0) {
            if (channel_ == 0) {
                control_waiting_ = true;
                return;
            }
            // A client that sends as fast as we read gets a slice too.
            FIBER::checkpoint();
            continue;
        }
        // While we wait for the client, our own streams keep flowing.
        push_streams();
        if (!flush(false))
            return;
        short revents = 0;
        quick_ack(); // what comes while we wait is acknowledged at once
        if (bound == 0) {
            if (!budgeted_wait(has_output() ? POLLIN | POLLOUT : POLLIN, revents))
                return;
            continue;
        }
        // A bounded wait: once one of the batch ran out, none waits.
        uint32_t spent = plat_ticks() - start;
        if (wait_cut_ || spent >= bound) {
            wait_cut_ = true;
            return;
        }
        if (!budgeted_wait(has_output() ? POLLIN | POLLOUT : POLLIN, revents, bound - spent) &&
            fd_ >= 0)
            wait_cut_ = true;
        if (wait_cut_ || fd_ < 0)
            return;
    }
}

bool TCPSERVER::LINK::wait_stream_data(const size_t need[12], uint32_t limit_ms)
{
    const uint32_t start = plat_ticks();
    size_t total = 0;
    for (size_t k = 0; k < 12; ++k)
        total += need[k];
    if (total == 0 || fd_ < 0)
        return fd_ >= 0;
    // Packets of 4 bytes and more carry at least two payload bytes to each
    // header byte: a look of this size sees the bytes asked for.
    std::vector<unsigned char> look(std::min<size_t>(STREAM_LOOK_MAX, 2 * total + 64));
    bool low_water_set = false;
    bool ok = true;
    for (;;) {
        ssize_t got = recv(fd_, look.data(), look.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close();
            ok = false;
            break;
        }
        if (got == 0)
            break; // the client sends nothing more: the batch finds out
        size_t have[12] = {}, at = 0, n = got > 0 ? static_cast<size_t>(got) : 0;
        bool control = false;
        // Whole and partial packets alike: a partial one is on its way.
        while (at + 2 <= n) {
            unsigned ch = look[at] >> 4;
            size_t len = ((size_t(look[at] & 0x0F) << 8) | look[at + 1]) + 1;
            if (ch == 0) {
                control = true; // the next batch comes before the data
                break;
            }
            if (ch >= 4)
                have[ch - 4] += std::min(len, n - at - 2);
            at += 2 + len;
        }
        bool enough = true;
        for (size_t k = 0; k < 12; ++k)
            enough = enough && have[k] >= need[k];

        if (enough || control || n >= look.size())
            break;
        // Woken when more than what is there has come.
        int lowat = static_cast<int>(n + 1);
        setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
        low_water_set = true;
        quick_ack();
        short revents = 0;
        uint32_t spent = plat_ticks() - start;
        if (spent >= limit_ms)
            break;
        if (!budgeted_wait(POLLIN, revents, limit_ms - spent)) {
            ok = fd_ >= 0;
            break;
        }
    }
    if (low_water_set && fd_ >= 0) {
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    return ok && fd_ >= 0;
}

void TCPSERVER::LINK::push_streams()
{
    auto crowded = [this] { return fill_ >= SEND_ROOM - COPY_BELOW || nseg_ > 6; };
    if (fd_ < 0 || (crowded() && !flush(false)))
        return;
    drain_backlog();
    while (has_room(COPY_BELOW) && append_stream_chunk()) {
    }
    if (crowded())
        flush(false);
}

bool TCPSERVER::LINK::drain_streams()
{
    return flush_all();
}

bool TCPSERVER::LINK::flush_all()
{
    while (fd_ >= 0) {
        if (!has_room(COPY_BELOW) && !flush(true))
            return false;
        if (!append_stream_chunk())
            break;
        FIBER::checkpoint(); // a long stream to a fast reader gives way too
    }
    return fd_ >= 0 && flush(true);
}

// Receives into buf until have reaches want: 1 complete, 0 would block,
// -1 closed or failed.
static int receive_into(int fd, unsigned char *buf, size_t &have, size_t want)
{
    while (have < want) {
        ssize_t got = recv(fd, buf + have, want - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (got <= 0)
            return -1;
        have += static_cast<size_t>(got);
    }
    return 1;
}

int TCPSERVER::LINK::read_packet()
{
    if (header_count_ < 2) {
        int r = receive_into(fd_, header_, header_count_, 2);
        if (r <= 0)
            return r;
        channel_ = header_[0] >> 4;
        payload_len_ = ((static_cast<size_t>(header_[0] & 0x0F) << 8) | header_[1]) + 1;
        payload_count_ = 0;
        // Stream data a queue has room for goes straight into its memory:
        // each byte is moved once.
        payload_at_ = payload_;
        payload_queue_ = nullptr;
        if (channel_ >= 4 && !discard_[channel_ - 4] && !rx_[channel_ - 4].empty()) {
            RXFIFO *q = rx_[channel_ - 4].front();
            if (unsigned char *at = q->room(payload_len_)) {
                payload_at_ = at;
                payload_queue_ = q;
            }
        }
    }
    int r = receive_into(fd_, payload_at_, payload_count_, payload_len_);
    if (r <= 0)
        return r;
    header_count_ = 0;
    // The data of a batch comes before the next one: what was still to be
    // dropped is not coming.
    // A client that leaves Nagle on holds its next small write (the
    // batch's data, say) until this one is acknowledged: each wait for
    // the client's data acknowledges at once, a batch that waits for none
    // has its answer carry the acknowledgement.
    if (channel_ == 0)
        std::fill(std::begin(discard_), std::end(discard_), size_t(0));
    route_stream_packet();
    return 1;
}

void TCPSERVER::LINK::quick_ack()
{
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

void TCPSERVER::LINK::login_failed()
{
    Failures &f = server_.failures_[peer_];
    if (f.count < 16)
        ++f.count;
    uint32_t delay = 1000u << (f.count < 5 ? f.count : 5);
    f.until = plat_ticks() + plat_timeout_ms(BOUND_HOLD_OFF, std::min(delay, LONGEST_HOLD_OFF_MS));
    static const unsigned char refused[4] = {0x7F, 0, 0, 4};
    send_packet(0, refused, sizeof refused);
    flush(false);
    close();
}

void TCPSERVER::LINK::process_input()
{
    for (unsigned packets = 0; fd_ >= 0 && packets < PACKETS_PER_PASS; ++packets) {
        int r = 1;
        if (control_waiting_)
            control_waiting_ = false; // read while a command waited for data
        else
            r = read_packet();
        if (r == 0)
            return;
        if (r < 0) {
            close();
            return;
        }
        if (channel_ != 0)
            continue; // stream data for no queue, or notices: dropped
        if (logged_in_) {
            waited_ms_ = 0; // each batch has its own wait budget
            wait_cut_ = false;
            if (client_)
                client_->control_packet(payload_, payload_len_);
            // A batch that goes on on its fiber is followed by the next
            // one once it is done.
            if (control_waiting_ && !busy_)
                continue;
            return;
        }
        if (payload_len_ == 20 && payload_[0] == TCP_AUTH_CHALLENGE &&
            check_login_answer(challenge_, payload_ + 4)) {
            logged_in_ = true;
            server_.failures_.erase(peer_);
            if (server_.factory_)
                client_ = server_.factory_(*this);
            static const unsigned char welcome[4] = {0, 0, 0, 4};
            send_packet(0, welcome, sizeof welcome);
            return;
        }
        login_failed();
        return;
    }
}
