// File and memory forms of the configuration store.  The file form keeps a
// cache that mirrors the file; every read checks the file's identity and
// times, and every change rewrites the whole file from what it holds under
// an flock of its folder, as every program writes a named file
// (namedfile.h), so that several processes may share it and a failed
// rewrite leaves the old file whole.  In the server a change runs in a
// child process, so that no step of it waits for the disk on the loop.
#include "zub_configuration.h"

#include "namedfile.h"
#include "platform.h"

#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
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
        if (pos >= s.size())
            return T_END;
        char c = s[pos];
        if (is_word_start(c)) {
            size_t start = pos++;
            while (pos < s.size() && is_word_char(s[pos]))
                ++pos;
            text.assign(s, start, pos - start);
            return T_WORD;
        }
        if (c == '"') {
            size_t start = ++pos;
            while (pos < s.size() && s[pos] != '"' && s[pos] != '\n')
                ++pos;
            if (pos >= s.size() || s[pos] != '"')
                return T_BAD; // runs to the end of the line
            text.assign(s, start, pos - start);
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

// Parses text into cache; whatever breaks the grammar or its limits ends the
// reading with the entries before it kept.
template <class Cache> void parse_config(const std::string &text, Cache &cache)
{
    Lexer lx(text);
    std::string value;
    for (;;) {
        if (lx.next() != T_WORD)
            return;
        std::string name = lx.text;
        size_t save = lx.pos;
        TokKind t = lx.next();
        if (t == T_EQ) {
            lx.pos = save;
            if (!read_assignment(lx, value) || name.size() > CONFIG_KEY_MAX ||
                value.size() > CONFIG_VALUE_MAX)
                return;
            cache[name] = value;
        } else if (t == T_LBRACE) {
            if (name.size() > CONFIG_SECTION_MAX)
                return;
            for (;;) {
                TokKind e = lx.next();
                if (e == T_RBRACE)
                    break;
                if (e != T_WORD)
                    return;
                std::string key = name + '\\' + lx.text;
                if (!read_assignment(lx, value) || key.size() > CONFIG_KEY_MAX ||
                    value.size() > CONFIG_VALUE_MAX)
                    return;
                cache[key] = value;
            }
        } else {
            return;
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

bool ZUB_CONFIGURATION::erase_section_holding(Cache &cache, const std::string &name,
                                              const Entries &entries)
{
    Entries held = entries_of(cache, name), wanted = entries;
    std::sort(wanted.begin(), wanted.end());
    if (held.empty() || held != wanted)
        return false;
    erase_section(cache, name);
    return true;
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
                                                      const Entries &entries)
{
    erase_section_holding(cache_, name, entries);
    return true;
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
    parse_config(text, cache_);
    stamp_ = now;
    ++read_count_;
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

std::function<void(const std::string &)> change_log;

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
// The descriptor, and the file it holds, in target; -1 with error.
int lock_folder(const std::string &path, std::string &target, int &error)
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
        while (flock(dfd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                close(dfd);
                return -1;
            }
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

// What a child hands back: records of a kind byte, a 4-byte length and
// that many bytes.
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

} // namespace

void ZUB_CONFIGURATION_FILE::set_change_log(std::function<void(const std::string &)> log)
{
    change_log = std::move(log);
}

struct ZUB_CONFIGURATION_FILE::Outcome {
    int error = 0;      // the change was not made: why
    std::string reason; // said instead of error's text
    bool refused = false;
    bool has_text = false; // text and stamp: the file as the change left it
    bool written = false;  // the file holds the change
    std::string text, result;
    FileStamp stamp;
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

// Under the folder's lock: the file read, the change made on what it
// holds, and the file written as every named file is (namedfile.h), its
// data synced before it takes the old file's place and the folder after.
ZUB_CONFIGURATION_FILE::Outcome ZUB_CONFIGURATION_FILE::perform(const Apply &apply,
                                                                int answer) const
{
    // A child whose server stopped while it waited (for the lock, for the
    // disk) abandons the change: the server's clients were told nothing,
    // and nothing of it is left behind.
    auto abandoned = [answer, this](Outcome &o) {
        struct pollfd p = {answer, 0, 0};
        if (answer < 0 || poll(&p, 1, 0) != 1 || !(p.revents & (POLLERR | POLLHUP)))
            return false;
        o.error = EINTR;
        o.reason = "the server stopped first";
        return true;
    };
    Outcome o;
    if (path_.empty()) {
        o.error = ENOENT;
        return o;
    }
    std::string target;
    const int dfd = lock_folder(path_, target, o.error);
    if (dfd < 0)
        return o;
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{dfd};
    if (abandoned(o))
        return o;

    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        o.error = errno;
        return o;
    }
    const bool fifo = exists && S_ISFIFO(st.st_mode);
    Cache cache;
    FileStamp read_stamp;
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
    if (fifo) {
        fifo_writer = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_writer < 0) {
            o.error = errno;
            if (errno == ENXIO)
                o.reason = "a FIFO without a reader";
            return o;
        }
        cache = cache_;
    } else if (exists) {
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        std::string text;
        struct stat at;
        if (fd < 0 || fstat(fd, &at) != 0 || !read_all(fd, text)) {
            o.error = errno;
            if (fd >= 0)
                close(fd);
            return o;
        }
        close(fd);
        parse_config(text, cache);
        if (S_ISREG(at.st_mode))
            read_stamp = FileStamp::of(at);
    }

    const Applied applied = apply(cache, o.result);
    if (applied == Applied::REFUSED) {
        o.refused = true;
        return o;
    }
    o.text = file_text(cache);
    o.has_text = true;
    if (applied == Applied::UNCHANGED) {
        o.stamp = read_stamp;
        return o;
    }

    // A FIFO's open for writing waits for a reader: one of ours, closed
    // once it is open, so that a reader gone meanwhile fails the write.
    const int reader = fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    NamedFile f;
    const int r = namedfile_open(&f, path_.c_str(), NAMEDFILE_NO_SYNC);
    if (reader >= 0)
        close(reader);
    if (fifo_writer >= 0) {
        close(fifo_writer);
        fifo_writer = -1;
    }
    if (r != NAMEDFILE_OK) {
        o.error = r == NAMEDFILE_INPUT ? EINVAL : f.error;
        return o;
    }
    // A store made new is its owner's only, as the password's key is.
    if (!exists && !f.in_place)
        f.mode = 0600;
    if (abandoned(o)) { // the temporary's creation waited for the disk
        namedfile_abort(&f);
        return o;
    }
    bool ok = namedfile_write(&f, o.text.data(), o.text.size()) == 0;
    if (ok && !f.in_place) {
        plat_test_disk_wait();
        if (fsync(f.fd) != 0) {
            f.error = errno;
            ok = false;
        }
    }
#ifdef SCANHOST_TEST_HOOKS
    if (ok && test_stop_before_rename) {
        f.error = EINTR;
        ok = false;
    }
#endif
    // The stamp is of what was written, so that a file another process
    // puts in place after us still differs from it and is read again.
    struct stat written;
    if (ok && !f.in_place && fstat(f.fd, &written) != 0) {
        f.error = errno;
        ok = false;
    }
    if (ok && abandoned(o)) {
        namedfile_abort(&f);
        return o;
    }
    if (!ok) {
        o.error = f.error;
        namedfile_abort(&f);
        return o;
    }
    const bool in_place = f.in_place;
    if (namedfile_commit(&f) != 0) {
        o.error = f.error;
        return o;
    }
    o.written = true;
    if (in_place)
        return o; // a device or FIFO: read again at every use
    // The mode the old file had, given at the commit, changed the times.
    if (stat(target.c_str(), &st) == 0 && st.st_ino == written.st_ino &&
        st.st_dev == written.st_dev)
        o.stamp = FileStamp::of(st);
    plat_test_disk_wait();
    if (fsync(dfd) != 0)
        o.reason = std::string("its folder was not synced: ") + std::strerror(errno);
    return o;
}

bool ZUB_CONFIGURATION_FILE::change(const std::string &what, const Apply &apply,
                                    std::string *result)
{
    Outcome o;
    std::string answer;
    const int ran = plat_in_child(
        [this, &apply](int out) {
            const Outcome c = perform(apply, out);
            // The file's new text first, once it is in place, so that a
            // child that dies after its rename still tells what the file
            // holds.
            std::string rec;
            if (c.has_text) {
                std::string p;
                put_plain(p, c.stamp);
                p += c.text;
                put_record(rec, c.written ? 'W' : 'U', p);
            }
            std::string end;
            put_plain(end, c.error);
            put_plain(end, c.refused);
            const uint32_t reason_len = static_cast<uint32_t>(c.reason.size());
            put_plain(end, reason_len);
            end += c.reason;
            end += c.result;
            put_record(rec, 'E', end);
            (void)!write(out, rec.data(), rec.size());
        },
        answer);
    if (ran == 0) {
        o = perform(apply);
    } else if (ran < 0) {
        o.error = EINTR;
        o.reason = "the server stopped first (the change may still be made)";
    } else {
        size_t at = 0;
        char kind;
        std::string p;
        bool ended = false;
        while (!ended && take_record(answer, at, kind, p)) {
            size_t in = 0;
            if (kind == 'W' || kind == 'U') {
                if (!take_plain(p, in, o.stamp))
                    break;
                o.text = p.substr(in);
                o.has_text = true;
                o.written = kind == 'W';
            } else if (kind == 'E') {
                uint32_t n = 0;
                if (!take_plain(p, in, o.error) || !take_plain(p, in, o.refused) ||
                    !take_plain(p, in, n) || p.size() - in < n)
                    break;
                o.reason = p.substr(in, n);
                o.result = p.substr(in + n);
                ended = true;
            }
        }
        if (!ended) {
            // The file holds what it wrote when its rename was done.
            o.error = o.written ? 0 : EIO;
            o.reason = o.written ? "its writer ended before the folder was synced"
                                 : "its writer ended before the change was made";
        }
    }

#ifdef SCANHOST_TEST_HOOKS
    test_stop_before_rename = false;
#endif
    // The cache follows the file: what the change left there, or read again
    // at the next use.
    if (o.has_text) {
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
    return change("delete " + name, [&name](Cache &cache, std::string &) {
        erase_section(cache, name);
        return Applied::CHANGED;
    });
}

// The free section is looked for in the file as it stands under its lock:
// a section another process saved since our last read is not free.
std::optional<std::string>
ZUB_CONFIGURATION_FILE::add_section(const std::function<std::string(unsigned)> &candidate,
                                    unsigned tries, const Entries &entries)
{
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
            &name))
        return std::nullopt;
    return name;
}

ZUB_CONFIGURATION::Entries ZUB_CONFIGURATION_FILE::section_entries(const std::string &name)
{
    reload();
    return entries_of(cache_, name);
}

bool ZUB_CONFIGURATION_FILE::delete_section_holding(const std::string &name, const Entries &entries)
{
    return change("delete " + name, [&](Cache &cache, std::string &) {
        return erase_section_holding(cache, name, entries) ? Applied::CHANGED : Applied::UNCHANGED;
    });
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
