// File and memory forms of the configuration store.  The file form keeps a
// cache that mirrors the file; every read checks the file's identity and
// times, and every change rewrites the whole file from what it holds under
// an flock of its folder, as every program writes a named file
// (namedfile.h), so that several processes may share it and a failed
// rewrite leaves the old file whole.  In the server the file steps of a
// change run in a writer process started afresh (scanhost in its writer
// mode), so that no step of it waits for the disk on the loop.
#include "zub_configuration.h"

#include "namedfile.h"
#include "fiber.h"
#include "platform.h"

#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

const char CONFIG_PASSWORD_KEY[] = "Password";

namespace {

bool is_word_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_word_char(char c)
{
    return is_word_start(c) || c == '#' || c == '-' || c == '.' || c == '_';
}

bool is_word(const std::string &s, size_t from, size_t to)
{
    if (from >= to || !is_word_start(s[from]))
        return false;
    for (size_t i = from + 1; i < to; ++i)
        if (!is_word_char(s[i]))
            return false;
    return true;
}

std::string section_of(const std::string &key)
{
    size_t bs = key.find('\\');
    return bs == std::string::npos ? std::string() : key.substr(0, bs);
}

// ---- sealing of the password ------------------------------------------------
//
// A sealed value is the marker followed by unpadded base64 of nonce,
// ciphertext and tag (AES-256-GCM).  The key is 32 random bytes in a file of
// its own, created owner-only when first needed; the store file alone does
// not reveal the password.

const char SEAL_MARKER[] = "@E1:";
const size_t NONCE_LEN = 12, TAG_LEN = 16, MACHINE_KEY_LEN = 32;
const char SEAL_AAD[] = "scanhost Password";

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64_encode(const unsigned char *p, size_t n)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | p[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += B64[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        out += B64[(acc << (6 - bits)) & 63];
    return out;
}

bool b64_decode(const std::string &s, std::vector<unsigned char> &out)
{
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const char *pos = c ? std::strchr(B64, c) : nullptr;
        if (!pos)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(pos - B64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    return true;
}

bool read_machine_key(const std::string &path, unsigned char key[MACHINE_KEY_LEN])
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size == static_cast<off_t>(MACHINE_KEY_LEN) &&
              read(fd, key, MACHINE_KEY_LEN) == static_cast<ssize_t>(MACHINE_KEY_LEN);
    close(fd);
    return ok;
}

// Creates the key file when missing.  The key is written to a private
// temporary file and linked into place, so two processes racing here end up
// with the same key.
bool machine_key(const std::string &path, bool create, unsigned char key[MACHINE_KEY_LEN])
{
    if (read_machine_key(path, key))
        return true;
    if (!create || errno != ENOENT)
        return false;
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    unsigned char fresh[MACHINE_KEY_LEN];
    bool ok = plat_random_bytes(fresh, sizeof fresh) &&
              write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) &&
              fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && link(name.data(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    unlink(name.data());
    OPENSSL_cleanse(fresh, sizeof fresh);
    return ok && read_machine_key(path, key);
}

bool seal(const std::string &key_path, const std::string &plain, std::string &out)
{
    unsigned char key[MACHINE_KEY_LEN];
    if (!machine_key(key_path, true, key))
        return false;
    std::vector<unsigned char> buf(NONCE_LEN + plain.size() + TAG_LEN);
    bool ok = plat_random_bytes(buf.data(), NONCE_LEN);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, buf.data()) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(SEAL_AAD),
                           sizeof SEAL_AAD - 1) == 1 &&
         EVP_EncryptUpdate(ctx, buf.data() + NONCE_LEN, &len,
                           reinterpret_cast<const unsigned char *>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, buf.data() + NONCE_LEN + len, &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LEN,
                             buf.data() + NONCE_LEN + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (ok)
        out = SEAL_MARKER + b64_encode(buf.data(), buf.size());
    OPENSSL_cleanse(buf.data(), buf.size());
    return ok;
}

bool unseal(const std::string &key_path, const std::string &sealed, std::string &out)
{
    std::vector<unsigned char> buf;
    if (!b64_decode(sealed.substr(sizeof SEAL_MARKER - 1), buf) || buf.size() < NONCE_LEN + TAG_LEN)
        return false;
    unsigned char key[MACHINE_KEY_LEN];
    if (!machine_key(key_path, false, key))
        return false;
    size_t n = buf.size() - NONCE_LEN - TAG_LEN;
    std::vector<unsigned char> plain(n + 1);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, buf.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(SEAL_AAD),
                          sizeof SEAL_AAD - 1) == 1 &&
        EVP_DecryptUpdate(ctx, plain.data(), &len, buf.data() + NONCE_LEN, static_cast<int>(n)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, buf.data() + NONCE_LEN + n) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (ok)
        out.assign(reinterpret_cast<const char *>(plain.data()), n);
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

// ---- the file grammar -------------------------------------------------------

enum TokKind { T_WORD, T_STRING, T_LBRACE, T_RBRACE, T_EQ, T_SEMI, T_END, T_BAD };

struct Lexer {
    const std::string &s;
    size_t pos = 0;
    size_t start = 0; // of the last token
    std::string text;

    explicit Lexer(const std::string &src) : s(src) {}

    TokKind next()
    {
        for (;;) {
            while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' ||
                                      s[pos] == '\n' || s[pos] == '\f' || s[pos] == '\v'))
                ++pos;
            if (pos < s.size() && s[pos] == '#') {
                while (pos < s.size() && s[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        start = pos;
        if (pos >= s.size())
            return T_END;
        char c = s[pos];
        if (is_word_start(c)) {
            ++pos;
            while (pos < s.size() && is_word_char(s[pos]))
                ++pos;
            text.assign(s, start, pos - start);
            return T_WORD;
        }
        if (c == '"') {
            const size_t from = ++pos;
            while (pos < s.size() && s[pos] != '"' && s[pos] != '\n')
                ++pos;
            if (pos >= s.size() || s[pos] != '"')
                return T_BAD; // runs to the end of the line
            text.assign(s, from, pos - from);
            ++pos;
            return T_STRING;
        }
        ++pos;
        switch (c) {
        case '{':
            return T_LBRACE;
        case '}':
            return T_RBRACE;
        case '=':
            return T_EQ;
        case ';':
            return T_SEMI;
        default:
            return T_BAD;
        }
    }
};

// Reads "= value ;" after an entry name into value; false ends the reading.
bool read_assignment(Lexer &lx, std::string &value)
{
    if (lx.next() != T_EQ)
        return false;
    TokKind v = lx.next();
    if (v != T_WORD && v != T_STRING)
        return false;
    value = lx.text;
    return lx.next() == T_SEMI;
}

size_t line_at(const std::string &text, size_t pos)
{
    return 1 + static_cast<size_t>(
                   std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// Parses text into cache; whatever breaks the grammar or its limits ends the
// reading with the entries before it kept.  What a rewrite of the cache
// would lose is said (empty when nothing): the text after the point where
// the reading stopped, or a section or key given twice, of which the cache
// keeps one.
template <class Cache> std::string parse_config(const std::string &text, Cache &cache)
{
    Lexer lx(text);
    std::string value, lost;
    std::map<std::string, size_t> opened; // section, line
    auto stopped = [&]() {
        if (!lost.empty())
            return lost;
        // What it stopped at, to the end of its line.
        const size_t end = std::min(text.find('\n', lx.start), lx.start + 40);
        std::string at = text.substr(lx.start, end == std::string::npos ? 40 : end - lx.start);
        for (char &c : at)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = '?';
        return "reading stopped at line " + std::to_string(line_at(text, lx.start)) +
               (at.empty() ? std::string(", its end") : ", at \"" + at + "\"");
    };
    auto store = [&](const std::string &key, size_t at) {
        if (lost.empty() && cache.count(key))
            lost = "line " + std::to_string(line_at(text, at)) + " gives " + key + " a second time";
        cache[key] = value;
    };
    for (;;) {
        TokKind first = lx.next();
        if (first == T_END)
            return lost;
        if (first != T_WORD)
            return stopped();
        std::string name = lx.text;
        const size_t name_at = lx.start;
        size_t save = lx.pos;
        TokKind t = lx.next();
        if (t == T_EQ) {
            lx.pos = save;
            if (!read_assignment(lx, value) || name.size() > CONFIG_KEY_MAX ||
                value.size() > CONFIG_VALUE_MAX)
                return stopped();
            store(name, name_at);
        } else if (t == T_LBRACE) {
            if (name.size() > CONFIG_SECTION_MAX)
                return stopped();
            const size_t line = line_at(text, name_at);
            auto was = opened.emplace(name, line);
            if (!was.second && lost.empty())
                lost = "line " + std::to_string(line) + " opens the section " + name +
                       " a second time (first at line " + std::to_string(was.first->second) + ")";
            for (;;) {
                TokKind e = lx.next();
                if (e == T_RBRACE)
                    break;
                if (e != T_WORD)
                    return stopped();
                std::string key = name + '\\' + lx.text;
                const size_t key_at = lx.start;
                if (!read_assignment(lx, value) || key.size() > CONFIG_KEY_MAX ||
                    value.size() > CONFIG_VALUE_MAX)
                    return stopped();
                store(key, key_at);
            }
        } else {
            return stopped();
        }
    }
}

int64_t ns_of(const struct timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The most a store file may hold: a device that reads endlessly (or a
// file grown past any store) is refused at the bound.
const size_t CONFIG_FILE_MAX = 1u << 20;

// Where the server says what it could not store, or read.
std::function<void(const std::string &)> change_log;

// Reads fd, opened without blocking, to its end; a FIFO with nothing in it
// reads as empty.  False with errno (EFBIG past the bound).
bool read_all(int fd, std::string &out)
{
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > CONFIG_FILE_MAX) {
            errno = EFBIG;
            return false;
        }
    }
}

} // namespace

// ---- ZUB_CONFIGURATION --------------------------------------------------------

bool config_key_less::operator()(const std::string &a, const std::string &b) const
{
    bool sa = a.find('\\') != std::string::npos;
    bool sb = b.find('\\') != std::string::npos;
    if (sa != sb)
        return !sa;
    return a < b;
}

bool ZUB_CONFIGURATION::key_acceptable(const std::string &key)
{
    if (key.size() > CONFIG_KEY_MAX)
        return false;
    size_t bs = key.find('\\');
    if (bs == std::string::npos)
        return is_word(key, 0, key.size());
    return bs <= CONFIG_SECTION_MAX && is_word(key, 0, bs) && is_word(key, bs + 1, key.size());
}

bool ZUB_CONFIGURATION::value_acceptable(const std::string &value)
{
    if (value.size() > CONFIG_VALUE_MAX)
        return false;
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E || c == '"')
            return false;
    return true;
}

bool ZUB_CONFIGURATION::entry_acceptable(const std::string &key,
                                         const std::optional<std::string> &value)
{
    if (!key_acceptable(key))
        return false;
    if (!value)
        return true;
    return value_acceptable(*value) &&
           (key != CONFIG_PASSWORD_KEY || value->size() <= CONFIG_PASSWORD_MAX);
}

bool ZUB_CONFIGURATION::section_after(unsigned &cursor, std::string &name) const
{
    unsigned index = 0;
    auto it = cache_.begin();
    while (it != cache_.end() && index < cursor) {
        ++it;
        ++index;
    }
    while (it != cache_.end() && it->first.find('\\') == std::string::npos) {
        ++it;
        ++index;
    }
    if (it == cache_.end()) {
        cursor = 0;
        return false;
    }
    name = section_of(it->first);
    while (it != cache_.end() && section_of(it->first) == name) {
        ++it;
        ++index;
    }
    cursor = index;
    return true;
}

void ZUB_CONFIGURATION::erase_section(Cache &cache, const std::string &name)
{
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first == name || section_of(it->first) == name)
            it = cache.erase(it);
        else
            ++it;
    }
}

ZUB_CONFIGURATION::Entries ZUB_CONFIGURATION::entries_of(const Cache &cache,
                                                         const std::string &name)
{
    Entries out;
    for (auto it = cache.lower_bound(name + "\\");
         it != cache.end() && section_of(it->first) == name; ++it)
        out.emplace_back(it->first.substr(name.size() + 1), it->second);
    return out;
}

ZUB_CONFIGURATION::Holding
ZUB_CONFIGURATION::erase_section_holding(Cache &cache, const std::string &name,
                                         const Entries &entries,
                                         const std::vector<std::string> &identity, std::string &why)
{
    Entries held = entries_of(cache, name), wanted = entries;
    std::sort(wanted.begin(), wanted.end());
    auto value_of = [](const Entries &es, const std::string &key) -> const std::string * {
        for (const auto &e : es)
            if (e.first == key)
                return &e.second;
        return nullptr;
    };
    // Whether a section saves what ours did.
    auto same_thing = [&](const Entries &es) {
        for (const std::string &key : identity) {
            const std::string *a = value_of(es, key), *b = value_of(wanted, key);
            if (!a || !b || *a != *b)
                return false;
        }
        return !identity.empty();
    };
    std::string saved_as;
    for (const std::string &key : identity)
        saved_as += (saved_as.empty() ? "" : " and ") + key;
    if (!held.empty() && held == wanted) {
        // A copy under another name would bring it back at the next start.
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            const std::string other = section_of(it->first);
            if (other.empty() || other == name || it != cache.lower_bound(other + "\\"))
                continue;
            if (same_thing(entries_of(cache, other))) {
                why = "the section " + other + " saves the same " + saved_as +
                      ": the file would keep what " + name + " saves";
                return Holding::EDITED;
            }
        }
        erase_section(cache, name);
        return Holding::HELD;
    }
    if (!held.empty() && same_thing(held)) {
        why = "the section " + name +
              " was changed since it was saved or read (by hand?): it stays, and what it saves";
        return Holding::EDITED;
    }
    return Holding::GONE;
}

std::optional<std::string>
ZUB_CONFIGURATION::fill_free_section(Cache &cache,
                                     const std::function<std::string(unsigned)> &candidate,
                                     unsigned tries, const Entries &entries)
{
    for (unsigned k = 0; k < tries; ++k) {
        const std::string name = candidate(k);
        auto at = cache.lower_bound(name + "\\");
        if (at != cache.end() && section_of(at->first) == name)
            continue; // another's, or one not loaded this time: kept
        for (const auto &e : entries)
            if (!entry_acceptable(name + "\\" + e.first, e.second) ||
                e.first == CONFIG_PASSWORD_KEY)
                return std::nullopt;
        for (const auto &e : entries)
            cache[name + "\\" + e.first] = e.second;
        return name;
    }
    return std::nullopt;
}

// ---- ZUB_CONFIGURATION_MEMORY -------------------------------------------------

std::optional<std::string> ZUB_CONFIGURATION_MEMORY::get_value(const std::string &key)
{
    auto it = cache_.find(key);
    if (it == cache_.end())
        return std::nullopt;
    return it->second;
}

bool ZUB_CONFIGURATION_MEMORY::set_value(const std::string &key,
                                         const std::optional<std::string> &value, bool create_only)
{
    if (!entry_acceptable(key, value))
        return false;
    if (!value) {
        cache_.erase(key);
        return true;
    }
    if (create_only && cache_.count(key))
        return false;
    cache_[key] = *value;
    return true;
}

bool ZUB_CONFIGURATION_MEMORY::next_section(unsigned &cursor, std::string &name)
{
    return section_after(cursor, name);
}

bool ZUB_CONFIGURATION_MEMORY::delete_section(const std::string &name)
{
    erase_section(cache_, name);
    return true;
}

ZUB_CONFIGURATION::Entries ZUB_CONFIGURATION_MEMORY::section_entries(const std::string &name)
{
    return entries_of(cache_, name);
}

bool ZUB_CONFIGURATION_MEMORY::delete_section_holding(const std::string &name,
                                                      const Entries &entries,
                                                      const std::vector<std::string> &identity)
{
    std::string why;
    return erase_section_holding(cache_, name, entries, identity, why) != Holding::EDITED;
}

std::optional<std::string>
ZUB_CONFIGURATION_MEMORY::add_section(const std::function<std::string(unsigned)> &candidate,
                                      unsigned tries, const Entries &entries)
{
    return fill_free_section(cache_, candidate, tries, entries);
}

// ---- ZUB_CONFIGURATION_FILE ---------------------------------------------------

ZUB_CONFIGURATION_FILE::FileStamp ZUB_CONFIGURATION_FILE::FileStamp::of(const struct stat &st)
{
    FileStamp s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = ns_of(st.st_mtim);
    s.ctime_ns = ns_of(st.st_ctim);
    return s;
}

bool ZUB_CONFIGURATION_FILE::FileStamp::operator==(const FileStamp &o) const
{
    return valid == o.valid && dev == o.dev && ino == o.ino && size == o.size &&
           mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
}

ZUB_CONFIGURATION_FILE::ZUB_CONFIGURATION_FILE(ConfigRole role, std::string path)
    : ZUB_CONFIGURATION(role), path_(std::move(path))
{
    if (path_.empty())
        path_ = default_path(role);
}

std::string ZUB_CONFIGURATION_FILE::default_path(ConfigRole role)
{
    if (role == ConfigRole::SERVER) {
        const char *env = std::getenv("HALVERN_JTAG_SERVER_CONFIG");
        return env ? env : "/etc/scanhostd/scanhostd.conf";
    }
    if (const char *env = std::getenv("HALVERN_JTAG_CLIENT_CONFIG"))
        return env;
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    std::string p = home;
    if (p.back() != '/')
        p += '/';
    return p + ".jtag.conf";
}

std::string ZUB_CONFIGURATION_FILE::key_file_path() const
{
    if (const char *env = std::getenv("SCANHOST_KEY_FILE"))
        if (*env)
            return env;
    return path_ + ".key";
}

std::string ZUB_CONFIGURATION_FILE::exposure_warning() const
{
    std::string out;
    struct stat st;
    for (const std::string &p : {path_, key_file_path()}) {
        if (!p.empty() && stat(p.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH))) {
            if (!out.empty())
                out += "; ";
            out += p + " can be read by other users";
        }
    }
    return out;
}

bool ZUB_CONFIGURATION_FILE::reload_fd(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    FileStamp now = FileStamp::of(st);
    if (now == stamp_)
        return true;
    std::string text;
    // A device or FIFO cannot seek, and is read from where it is.
    if ((S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_SET) != 0) || !read_all(fd, text)) {
        last_error_ = errno;
        return false;
    }
    cache_.clear();
    const std::string lost = parse_config(text, cache_);
    stamp_ = now;
    ++read_count_;
    if (!lost.empty() && change_log)
        change_log("The configuration file " + path_ + ": " + lost +
                   "; no change of it is stored until that is mended");
    return true;
}

bool ZUB_CONFIGURATION_FILE::reload()
{
    if (path_.empty())
        return false;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            stamp_ = FileStamp();
            cache_.clear();
        }
        return false;
    }
    bool ok = reload_fd(fd);
    close(fd);
    return ok;
}

// ---- changes of the file ------------------------------------------------------

namespace {

#ifdef SCANHOST_TEST_HOOKS
// A test switch (SCANHOST_TEST_BUSY_AT_CHANGE): a look-up thread holds a
// lock at the moment each change starts its writer, the lock the change's
// file steps take too, as the allocator's or the resolver's would be.
std::mutex busy_lock;

bool busy_at_change()
{
    static const bool on = std::getenv("SCANHOST_TEST_BUSY_AT_CHANGE") != nullptr;
    return on;
}

class BusyLookUp {
public:
    BusyLookUp()
    {
        if (!busy_at_change())
            return;
        thread_ = std::thread([this] {
            std::lock_guard<std::mutex> hold(busy_lock);
            held_ = true;
            struct addrinfo *found = nullptr;
            if (getaddrinfo("localhost", "1309", nullptr, &found) == 0)
                freeaddrinfo(found);
            while (!released_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!held_)
            std::this_thread::yield();
    }
    // The writer has been started: the look-up may end.
    ~BusyLookUp()
    {
        released_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> held_{false}, released_{false};
};

void take_busy_lock()
{
    if (busy_at_change())
        std::lock_guard<std::mutex> hold(busy_lock);
}
#endif

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The lock of a change is taken on the folder that holds the file (its
// links followed): the folder is there before the file is, so that no
// change has to make the file itself before the rewrite does, and it is
// nothing a user made under the store's name.  A folder renamed or a link
// changed while we waited leaves us holding the wrong one: taken again.
// take waits for the lock on the folder's descriptor (false with errno
// when it gave up).  The descriptor, and the file it holds, in target; -1
// with error.
int lock_folder(const std::string &path, std::string &target, int &error,
                const std::function<bool(int)> &take)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (namedfile_resolve(path.c_str(), &target) != 0) {
            error = errno;
            return -1;
        }
        const std::string folder = folder_of(target);
        const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) {
            error = errno;
            return -1;
        }
        if (!take(dfd)) {
            error = errno;
            close(dfd);
            return -1;
        }
        std::string again;
        struct stat held, named;
        if (namedfile_resolve(path.c_str(), &again) == 0 && again == target &&
            fstat(dfd, &held) == 0 && stat(folder.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return dfd;
        close(dfd);
    }
    error = EAGAIN;
    return -1;
}

bool take_lock_waiting(int dfd)
{
    while (flock(dfd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// What a change and its writer tell each other: records of a kind byte,
// a 4-byte length and that many bytes.  The server asks ('Q': the path),
// the writer tells what the file holds under its lock ('R'), the server
// answers with the text that takes its place ('T'), the writer asks to
// put it there ('P') and the server lets it ('G'); the writer tells the
// stamp of what it put in place ('W') and its end ('E').
void put_record(std::string &out, char kind, const std::string &payload)
{
    out += kind;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    out.append(reinterpret_cast<const char *>(&n), sizeof n);
    out += payload;
}

bool take_record(const std::string &in, size_t &at, char &kind, std::string &payload)
{
    uint32_t n;
    if (in.size() - at < 1 + sizeof n)
        return false;
    kind = in[at];
    std::memcpy(&n, in.data() + at + 1, sizeof n);
    if (in.size() - at - 1 - sizeof n < n)
        return false;
    payload = in.substr(at + 1 + sizeof n, n);
    at += 1 + sizeof n + n;
    return true;
}

template <class T> void put_plain(std::string &out, const T &v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <class T> bool take_plain(const std::string &in, size_t &at, T &v)
{
    if (in.size() - at < sizeof v)
        return false;
    std::memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
    return true;
}

// The most a record may carry: a store file and its framing.
const size_t RECORD_MAX = CONFIG_FILE_MAX + 4096;

// One end of the conversation.  The server's waits park its fiber, up to
// a deadline; the writer's block, and end when the server's end does.
class Channel {
public:
    enum Got { RECORD, ENDED, TIMED_OUT, STOPPED };
    Channel(int to, int from, bool server) : to_(to), from_(from), server_(server) {}
    Got next(char &kind, std::string &payload, uint64_t deadline_us = 0)
    {
        for (;;) {
            size_t at = 0;
            if (take_record(buf_, at, kind, payload)) {
                buf_.erase(0, at);
                return RECORD;
            }
            if (buf_.size() > RECORD_MAX)
                return ENDED;
            if (!wait(from_, POLLIN, deadline_us, got_))
                return got_;
            char chunk[8192];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return ENDED;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }
    Got send(char kind, const std::string &payload, uint64_t deadline_us = 0)
    {
        std::string rec;
        put_record(rec, kind, payload);
        size_t done = 0;
        while (done < rec.size()) {
            const ssize_t n = write(to_, rec.data() + done, rec.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return ENDED;
            if (!wait(to_, POLLOUT, deadline_us, got_))
                return got_;
        }
        return RECORD;
    }

private:
    bool wait(int fd, short events, uint64_t deadline_us, Got &why)
    {
        for (;;) {
            struct pollfd p = {fd, events, 0};
            int timeout = -1;
            if (server_ && deadline_us) {
                const uint64_t now = plat_micros();
                if (now >= deadline_us) {
                    why = TIMED_OUT;
                    return false;
                }
                timeout = static_cast<int>(
                    std::min<uint64_t>((deadline_us - now + 999) / 1000, 1u << 30));
            }
            const int r = server_ ? plat_poll(&p, 1, timeout) : poll(&p, 1, timeout);
            if (r > 0)
                return true;
            if (r < 0 && server_ && plat_stopping()) {
                why = STOPPED;
                return false;
            }
            if (r < 0 && errno != EINTR) {
                why = ENDED;
                return false;
            }
        }
    }
    int to_, from_;
    bool server_;
    Got got_ = ENDED;
    std::string buf_;
};

volatile sig_atomic_t lock_looks;

void on_lock_look(int)
{
    lock_looks = lock_looks + 1;
}

// The writer's side: the server is gone (or gave the change up) once its
// end of the requests is closed; in the steps where it sends nothing, any
// readiness says so.
bool server_gone(int requests)
{
    struct pollfd p = {requests, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The writer waits for the folder's lock looking at its server's end ten
// times a second, so that a writer whose server went never waits on.
bool take_lock_looking(int dfd, int requests)
{
    if (flock(dfd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_lock_look; // no SA_RESTART: the wait ends for a look
    sigaction(SIGALRM, &sa, &old);
    struct itimerval every = {{0, 100000}, {0, 100000}}, none = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &every, nullptr);
    bool locked = false;
    for (;;) {
        if (flock(dfd, LOCK_EX) == 0) {
            locked = true;
            break;
        }
        if (errno != EINTR)
            break;
        if (server_gone(requests)) {
            errno = EINTR;
            break;
        }
    }
    const int error = errno;
    setitimer(ITIMER_REAL, &none, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    errno = error;
    return locked;
}

// How long a change may take before it is given up and answered as not
// stored: a disk that does not answer holds no client for longer.
const uint32_t CHANGE_BOUND_MS = 5000;

#ifdef SCANHOST_TEST_HOOKS
uint32_t test_ms(const char *name)
{
    const char *s = std::getenv(name);
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 0;
}
#endif

} // namespace

const char CONFIG_WRITER_MODE[] = "--configuration-writer";

void ZUB_CONFIGURATION_FILE::set_change_log(std::function<void(const std::string &)> log)
{
    change_log = std::move(log);
}

struct ZUB_CONFIGURATION_FILE::Outcome {
    int error = 0;      // the change was not made: why
    std::string reason; // said instead of error's text
    bool refused = false;
    bool has_text = false;   // text and stamp: the file as the change left it
    bool written = false;    // the file holds the change
    bool committing = false; // its writer was let put the text in place
    bool ended = false;      // its writer told its end
    std::string text, result;
    FileStamp stamp;
};

// What the file steps found under the folder's lock.
struct ZUB_CONFIGURATION_FILE::Read {
    bool exists = false;
    bool fifo = false;
    FileStamp stamp; // of a regular file
    std::string text;
};

// What the file steps ask of the change they make.
class ZUB_CONFIGURATION_FILE::Steps {
public:
    virtual ~Steps() = default;
    // The lock of the folder, on its descriptor; false with errno.
    virtual bool take_lock(int dfd) = 0;
    // The change was given up (its server stopped).
    virtual bool abandoned() = 0;
    // The text that takes the file's place, read as given, into text
    // (none: the file stays); false when the change was given up.
    virtual bool decide(const Read &read, std::optional<std::string> &text) = 0;
    // The new text is written and synced beside the file: whether it may
    // take the file's place.
    virtual bool may_commit() = 0;
    // It did, with this stamp.
    virtual void committed(const FileStamp &stamp) = 0;
    bool stop_before_rename = false;
};

std::string ZUB_CONFIGURATION_FILE::file_text(const Cache &cache) const
{
    std::string text = "# " + path_ + "\n#\n# This file is written by the JTAG ";
    text += role() == ConfigRole::SERVER ? "daemon" : "client";
    text += " when its configuration is changed.\n"
            "# If you edit this file directly then your changes will probably be lost.\n\n";
    std::string open_section;
    for (const auto &kv : cache) {
        std::string section = section_of(kv.first);
        if (section.empty()) {
            text += kv.first + " = \"" + kv.second + "\";\n";
            continue;
        }
        if (section != open_section) {
            if (!open_section.empty())
                text += "}\n";
            text += "\n" + section + " {\n";
            open_section = section;
        }
        text += "\t" + kv.first.substr(section.size() + 1) + " = \"" + kv.second + "\";\n";
    }
    if (!open_section.empty())
        text += "}\n";
    return text;
}

// Under the folder's lock: the file read, the text the change makes of it
// written as every named file is (namedfile.h), its data synced before it
// takes the old file's place and the folder after.  Plain system calls and
// the named-file writer only: in the server they run in a writer process
// of their own.
void ZUB_CONFIGURATION_FILE::file_steps(const std::string &path, Steps &steps, Outcome &o)
{
    auto abandoned = [&steps](Outcome &o) {
        if (!steps.abandoned())
            return false;
        o.error = EINTR;
        o.reason = "the server stopped first";
        return true;
    };
#ifdef SCANHOST_TEST_HOOKS
    take_busy_lock();
#endif
    if (path.empty()) {
        o.error = ENOENT;
        return;
    }
    std::string target;
    const int dfd =
        lock_folder(path, target, o.error, [&steps](int fd) { return steps.take_lock(fd); });
    if (dfd < 0) {
        if (o.error == EINTR)
            o.reason = "the server stopped first";
        return;
    }
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{dfd};
    if (abandoned(o))
        return;

    struct stat st;
    Read read;
    read.exists = stat(target.c_str(), &st) == 0;
    if (!read.exists && errno != ENOENT) {
        o.error = errno;
        return;
    }
    read.fifo = read.exists && S_ISFIFO(st.st_mode);
    // What a FIFO gets goes to its reader, and with none it would be lost:
    // refused.  This writer stays open until the rewrite's own is, so that
    // the reader never sees an end before the text.  The FIFO is not read
    // (that would take what another writer gave its reader): the change
    // goes onto what the store holds.
    int fifo_writer = -1;
    struct CloseWriter {
        int &fd;
        ~CloseWriter()
        {
            if (fd >= 0)
                close(fd);
        }
    } close_writer{fifo_writer};
    if (read.fifo) {
        fifo_writer = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_writer < 0) {
            o.error = errno;
            if (errno == ENXIO)
                o.reason = "a FIFO without a reader";
            return;
        }
    } else if (read.exists) {
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat at;
        if (fd < 0 || fstat(fd, &at) != 0 || !read_all(fd, read.text)) {
            o.error = errno;
            if (fd >= 0)
                close(fd);
            return;
        }
        close(fd);
        if (S_ISREG(at.st_mode))
            read.stamp = FileStamp::of(at);
    }

    std::optional<std::string> text;
    if (!steps.decide(read, text)) {
        o.error = EINTR;
        o.reason = "the server stopped first";
        return;
    }
    if (!text)
        return;

    // A FIFO's open for writing waits for a reader: one of ours, closed
    // once it is open, so that a reader gone meanwhile fails the write.
    const int reader = read.fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    NamedFile f;
    const int r = namedfile_open(&f, path.c_str(), NAMEDFILE_NO_SYNC);
    if (reader >= 0)
        close(reader);
    if (fifo_writer >= 0) {
        close(fifo_writer);
        fifo_writer = -1;
    }
    if (r != NAMEDFILE_OK) {
        o.error = r == NAMEDFILE_INPUT ? EINVAL : f.error;
        return;
    }
    // A store made new is its owner's only, as the password's key is.
    if (!read.exists && !f.in_place)
        f.mode = 0600;
    if (abandoned(o)) { // the temporary's creation waited for the disk
        namedfile_abort(&f);
        return;
    }
    bool ok = namedfile_write(&f, text->data(), text->size()) == 0;
    if (ok && !f.in_place) {
        plat_test_disk_wait();
        if (fsync(f.fd) != 0) {
            f.error = errno;
            ok = false;
        }
    }
    if (ok && steps.stop_before_rename) {
        f.error = EINTR;
        ok = false;
    }
    // The stamp is of what was written, so that a file another process
    // puts in place after us still differs from it and is read again.
    struct stat written;
    if (ok && !f.in_place && fstat(f.fd, &written) != 0) {
        f.error = errno;
        ok = false;
    }
    if (!ok) {
        o.error = f.error;
        namedfile_abort(&f);
        return;
    }
    if (!steps.may_commit()) {
        namedfile_abort(&f);
        o.error = EINTR;
        o.reason = "the server stopped first";
        return;
    }
    const bool in_place = f.in_place;
    if (namedfile_commit(&f) != 0) {
        o.error = f.error;
        return;
    }
    o.written = true;
    if (in_place) {
        // A FIFO's times are those of the last write, ours: unchanged
        // until another writer's, so that what its reader took is not
        // read back.  A device is read again at every use.
        if (stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            o.stamp = FileStamp::of(st);
        steps.committed(o.stamp);
        return;
    }
    // The mode the old file had, given at the commit, changed the times.
    if (stat(target.c_str(), &st) == 0 && st.st_ino == written.st_ino &&
        st.st_dev == written.st_dev)
        o.stamp = FileStamp::of(st);
    steps.committed(o.stamp);
    plat_test_disk_wait();
    if (fsync(dfd) != 0)
        o.reason = std::string("its folder was not synced: ") + std::strerror(errno);
}

// The writer process: the file steps of one change, asked for on
// descriptor 3 and answered on 4.  It starts clean (spawned, never a bare
// fork of the threaded server), and whatever it waits for ends once its
// server's end does, so that no writer outlives its server for long.
int ZUB_CONFIGURATION_FILE::writer_main()
{
    namedfile_guard("scanhost");
    const int requests = 3, answers = 4;
    Channel ch(answers, requests, false);
    char kind;
    std::string request;
    if (ch.next(kind, request) != Channel::RECORD || kind != 'Q' || request.empty())
        return 2;
    class WriterSteps : public Steps {
    public:
        WriterSteps(Channel &ch, int requests) : ch_(ch), requests_(requests) {}
        bool take_lock(int dfd) override { return take_lock_looking(dfd, requests_); }
        bool abandoned() override { return server_gone(requests_); }
        bool decide(const Read &read, std::optional<std::string> &text) override
        {
            std::string p;
            const uint8_t flags = (read.exists ? 1 : 0) | (read.fifo ? 2 : 0);
            put_plain(p, flags);
            put_plain(p, read.stamp);
            p += read.text;
            char kind;
            std::string answer;
            if (ch_.send('R', p) != Channel::RECORD || ch_.next(kind, answer) != Channel::RECORD ||
                kind != 'T' || answer.empty())
                return false;
            if (answer[0] == 1)
                text = answer.substr(1);
            return true;
        }
        bool may_commit() override
        {
            char kind;
            std::string answer;
            return ch_.send('P', std::string()) == Channel::RECORD &&
                   ch_.next(kind, answer) == Channel::RECORD && kind == 'G';
        }
        void committed(const FileStamp &stamp) override
        {
#ifdef SCANHOST_TEST_HOOKS
            // A test switch: the window between the rename and its answer,
            // widened for a kill to fall into.
            if (const uint32_t ms = test_ms("SCANHOST_TEST_AFTER_RENAME_MS")) {
                struct timespec t = {static_cast<time_t>(ms / 1000),
                                     static_cast<long>(ms % 1000) * 1000000L};
                while (nanosleep(&t, &t) != 0 && errno == EINTR) {
                }
            }
#endif
            std::string p;
            put_plain(p, stamp);
            ch_.send('W', p);
        }

    private:
        Channel &ch_;
        int requests_;
    } steps(ch, requests);
    steps.stop_before_rename = request[0] == 1;
    Outcome o;
    file_steps(request.substr(1), steps, o);
    std::string end;
    put_plain(end, o.error);
    end += o.reason;
    ch.send('E', end);
    // Its answer is all it leaves: nothing to flush or run at exit (a
    // sanitizer build's checks there would cost each change a processor
    // for a while).
    _exit(0);
}

// The text the change makes of the file as its steps read it (none: the
// file stays).  A file that holds more than its reading understood is not
// rewritten: the rewrite would lose it.
std::optional<std::string> ZUB_CONFIGURATION_FILE::decide(const Read &read, const Apply &apply,
                                                          Outcome &o) const
{
    Cache cache;
    if (read.fifo) {
        cache = cache_;
    } else {
        const std::string lost = parse_config(read.text, cache);
        if (!lost.empty()) {
            o.reason = lost + "; a rewrite would lose what the server did not read";
            return std::nullopt;
        }
    }
    const Applied applied = apply(cache, o.result);
    if (applied == Applied::REFUSED) {
        o.refused = true;
        return std::nullopt;
    }
    if (applied == Applied::KEPT) {
        o.reason = o.result;
        o.result.clear();
        return std::nullopt;
    }
    o.text = file_text(cache);
    o.has_text = true;
    if (applied == Applied::UNCHANGED) {
        o.stamp = read.stamp;
        return std::nullopt;
    }
    return o.text;
}

// The change in a writer of its own, while the calling fiber parks: a
// disk that does not answer holds no client and not the stop, and the
// change is given up at its bound.  decide_text is the server's part,
// once the file is read under its lock.
ZUB_CONFIGURATION_FILE::Outcome ZUB_CONFIGURATION_FILE::converse(
    const std::function<std::optional<std::string>(const Read &, Outcome &)> &decide_text)
{
    Outcome o;
    int to = -1, from = -1;
    pid_t pid = -1;
    {
#ifdef SCANHOST_TEST_HOOKS
        BusyLookUp busy;
#endif
        if (const int error = plat_start_helper(CONFIG_WRITER_MODE, to, from, pid)) {
            o.error = error;
            o.reason = std::string("its writer could not be started: ") + std::strerror(error);
            return o;
        }
    }
    fcntl(to, F_SETFL, fcntl(to, F_GETFL) | O_NONBLOCK);
    fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
    const uint32_t bound_ms = plat_timeout_ms(BOUND_CONFIG, CHANGE_BOUND_MS);
    const uint64_t deadline = plat_micros() + uint64_t(bound_ms) * 1000u;
    Channel ch(to, from, true);
    std::string request(1, static_cast<char>(0));
#ifdef SCANHOST_TEST_HOOKS
    request[0] = test_stop_before_rename ? 1 : 0;
#endif
    request += path_;
    Channel::Got got = ch.send('Q', request, deadline);
    bool ended = false;
    char kind;
    std::string p;
    while (got == Channel::RECORD && !ended) {
        got = ch.next(kind, p, deadline);
        if (got != Channel::RECORD)
            break;
        size_t in = 0;
        if (kind == 'R') {
            Read read;
            uint8_t flags = 0;
            if (!take_plain(p, in, flags) || !take_plain(p, in, read.stamp))
                break;
            read.exists = flags & 1;
            read.fifo = flags & 2;
            read.text = p.substr(in);
            const std::optional<std::string> text = decide_text(read, o);
            got = ch.send('T', text ? '\1' + *text : std::string(1, '\0'), deadline);
        } else if (kind == 'P') {
            // Once let, the text takes the file's place: never past the
            // bound, after which the change is answered as not stored.
            if (plat_micros() >= deadline) {
                got = Channel::TIMED_OUT;
                break;
            }
            got = ch.send('G', std::string(), deadline);
            o.committing = true;
        } else if (kind == 'W') {
            if (!take_plain(p, in, o.stamp))
                break;
            o.written = true;
        } else if (kind == 'E') {
            int error = 0;
            if (!take_plain(p, in, error))
                break;
            if (error)
                o.error = error;
            if (p.size() > in)
                o.reason = p.substr(in);
            ended = o.ended = true;
        }
    }
    // A writer left behind ends at its next look at this end.
    close(to);
    close(from);
    plat_reap_when_ended(pid);
    if (ended)
        return o;
    if (got == Channel::STOPPED) {
        o.error = EINTR;
        o.reason = "the server stopped first (the change may still be made)";
    } else if (got == Channel::TIMED_OUT) {
        const std::string within = " within " + std::to_string(bound_ms) + " ms";
        if (o.written) {
            o.reason = "its folder was not synced" + within;
        } else {
            o.error = ETIMEDOUT;
            o.reason = "its writer did not finish" + within + " (a disk that does not answer?)";
        }
    } else if (o.written) {
        o.reason = "its writer ended before the folder was synced";
    } else {
        o.error = EIO;
        o.reason = "its writer ended before the change was made";
    }
    return o;
}

// The change on this thread: before the loop serves (the start, one
// --set-config), when nobody waits for the server.
ZUB_CONFIGURATION_FILE::Outcome ZUB_CONFIGURATION_FILE::here(const Apply &apply)
{
    class HereSteps : public Steps {
    public:
        HereSteps(const ZUB_CONFIGURATION_FILE &store, const Apply &apply, Outcome &o)
            : store_(store), apply_(apply), o_(o)
        {
        }
        bool take_lock(int dfd) override { return take_lock_waiting(dfd); }
        bool abandoned() override { return false; }
        bool decide(const Read &read, std::optional<std::string> &text) override
        {
            text = store_.decide(read, apply_, o_);
            return true;
        }
        bool may_commit() override { return true; }
        void committed(const FileStamp &) override {}

    private:
        const ZUB_CONFIGURATION_FILE &store_;
        const Apply &apply_;
        Outcome &o_;
    };
    Outcome o;
    HereSteps steps(*this, apply, o);
#ifdef SCANHOST_TEST_HOOKS
    steps.stop_before_rename = test_stop_before_rename;
#endif
    file_steps(path_, steps, o);
    return o;
}

bool ZUB_CONFIGURATION_FILE::change(const std::string &what, const Apply &apply, const Held &held,
                                    std::string *result)
{
    Outcome o;
    if (!FIBER::loop_running()) {
        o = here(apply);
    } else {
        o = converse(
            [this, &apply](const Read &read, Outcome &out) { return decide(read, apply, out); });
        if (o.committing && !o.written && !o.ended && !plat_stopping()) {
            // Its writer was let put the text in place and said nothing
            // since: the file, read again under its lock, tells whether
            // it did.
            bool holds = false;
            const std::string taken = o.result;
            Outcome look = converse([&](const Read &read, Outcome &) {
                Cache cache;
                if (!read.fifo && read.exists)
                    parse_config(read.text, cache);
                holds = !read.fifo && held(cache, taken);
                return std::optional<std::string>();
            });
            if (look.error) {
                o.reason += "; whether the file holds the change is not known: " +
                            (look.reason.empty() ? std::strerror(look.error) : look.reason);
            } else if (holds) {
                o.written = true;
                o.error = 0;
                o.reason = "its writer ended before the folder was synced";
            } else {
                o.reason = "its writer ended before the change was made";
            }
            o.has_text = false;
        }
    }

#ifdef SCANHOST_TEST_HOOKS
    test_stop_before_rename = false;
#endif
    // The cache follows the file: what the change left there, or read again
    // at the next use.
    if (o.has_text && (o.written || !o.error)) {
        cache_.clear();
        parse_config(o.text, cache_);
        stamp_ = o.stamp;
    } else {
        stamp_ = FileStamp();
    }
    if (o.refused)
        return false;
    if (!o.reason.empty() || o.error) {
        if (o.error)
            last_error_ = o.error;
        const std::string why = !o.reason.empty() ? o.reason : std::strerror(o.error);
        if (change_log)
            change_log(std::string(o.written
                                       ? "The configuration file " + path_ + " holds the change (" +
                                             what + "), but it may be lost: "
                                       : "Cannot change the configuration file " + path_ + " (" +
                                             what + "): ") +
                       why);
        if (!o.written)
            return false;
    }
    if (result)
        *result = o.result;
    return true;
}

int configuration_writer_main()
{
    return ZUB_CONFIGURATION_FILE::writer_main();
}

std::optional<std::string> ZUB_CONFIGURATION_FILE::get_value(const std::string &key)
{
    reload();
    auto it = cache_.find(key);
    if (it == cache_.end())
        return std::nullopt;
    if (key == CONFIG_PASSWORD_KEY &&
        it->second.compare(0, sizeof SEAL_MARKER - 1, SEAL_MARKER) == 0) {
        std::string plain;
        if (!unseal(key_file_path(), it->second, plain))
            return std::nullopt;
        return plain;
    }
    return it->second;
}

bool ZUB_CONFIGURATION_FILE::set_value(const std::string &key,
                                       const std::optional<std::string> &value, bool create_only)
{
    if (!entry_acceptable(key, value))
        return false;
    std::optional<std::string> stored = value;
    if (value && key == CONFIG_PASSWORD_KEY) {
        std::string sealed;
        if (!seal(key_file_path(), *value, sealed))
            return false;
        stored = sealed;
    }
    return change((value ? "set " : "remove ") + key,
                  [&key, &stored, create_only](Cache &cache, std::string &) {
                      if (!stored) {
                          cache.erase(key);
                      } else if (create_only && cache.count(key)) {
                          return Applied::REFUSED;
                      } else {
                          cache[key] = *stored;
                      }
                      return Applied::CHANGED;
                  },
                  [&key, &stored](const Cache &cache, const std::string &) {
                      auto it = cache.find(key);
                      return stored ? it != cache.end() && it->second == *stored
                                    : it == cache.end();
                  });
}

bool ZUB_CONFIGURATION_FILE::next_section(unsigned &cursor, std::string &name)
{
    if (cursor == 0)
        reload();
    return section_after(cursor, name);
}

bool ZUB_CONFIGURATION_FILE::delete_section(const std::string &name)
{
    return change(
        "delete " + name,
        [&name](Cache &cache, std::string &) {
            erase_section(cache, name);
            return Applied::CHANGED;
        },
        [&name](const Cache &cache, const std::string &) {
            return entries_of(cache, name).empty() && !cache.count(name);
        });
}

// The free section is looked for in the file as it stands under its lock:
// a section another process saved since our last read is not free.
std::optional<std::string>
ZUB_CONFIGURATION_FILE::add_section(const std::function<std::string(unsigned)> &candidate,
                                    unsigned tries, const Entries &entries)
{
    Entries sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    std::string name;
    if (!change(
            "add " + candidate(0),
            [&](Cache &cache, std::string &taken) {
                auto free = fill_free_section(cache, candidate, tries, entries);
                if (!free)
                    return Applied::REFUSED;
                taken = *free;
                return Applied::CHANGED;
            },
            [&sorted](const Cache &cache, const std::string &taken) {
                return !taken.empty() && entries_of(cache, taken) == sorted;
            },
            &name))
        return std::nullopt;
    return name;
}

ZUB_CONFIGURATION::Entries ZUB_CONFIGURATION_FILE::section_entries(const std::string &name)
{
    reload();
    return entries_of(cache_, name);
}

bool ZUB_CONFIGURATION_FILE::delete_section_holding(const std::string &name, const Entries &entries,
                                                    const std::vector<std::string> &identity)
{
    Entries sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    return change(
        "delete " + name,
        [&](Cache &cache, std::string &why) {
            switch (erase_section_holding(cache, name, entries, identity, why)) {
            case Holding::HELD:
                return Applied::CHANGED;
            case Holding::GONE:
                return Applied::UNCHANGED;
            default:
                return Applied::KEPT;
            }
        },
        [&](const Cache &cache, const std::string &) { return entries_of(cache, name) != sorted; });
}

// ---- the process's stores -------------------------------------------------------

namespace {

std::unique_ptr<ZUB_CONFIGURATION> server_store, client_store;

void create_stores()
{
    if (!client_store)
        client_store = std::make_unique<ZUB_CONFIGURATION_FILE>(ConfigRole::CLIENT);
    if (!server_store)
        server_store = std::make_unique<ZUB_CONFIGURATION_FILE>(ConfigRole::SERVER);
}

} // namespace

ZUB_CONFIGURATION &server_configuration()
{
    create_stores();
    return *server_store;
}

ZUB_CONFIGURATION &client_configuration()
{
    create_stores();
    return *client_store;
}

void use_memory_configuration(ConfigRole role)
{
    auto &slot = role == ConfigRole::SERVER ? server_store : client_store;
    slot = std::make_unique<ZUB_CONFIGURATION_MEMORY>(role);
}

bool read_config_text(ConfigRole role, const std::string &key, std::string &out, size_t size)
{
    ZUB_CONFIGURATION &store =
        role == ConfigRole::SERVER ? server_configuration() : client_configuration();
    std::optional<std::string> v = store.get_value(key);
    if (!v || v->size() >= size)
        return false;
    out = *v;
    return true;
}

#ifdef SCANHOST_TEST_HOOKS
void reset_configurations()
{
    server_store.reset();
    client_store.reset();
}
#endif
