// The key/value store behind every scanhost setting: the remote-access
// password, saved hardware, user-defined parts, plug-in paths and remembered
// chain lengths.  A key is a top-level name or "section\name".  Two stores
// exist per process, one for the server role and one for the client role;
// each is a text file (shared safely between processes) or memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class ConfigRole { CLIENT = 0, SERVER = 1 };

// Keys without a backslash sort before keys with one; otherwise byte order.
struct config_key_less {
    bool operator()(const std::string &a, const std::string &b) const;
};

// Limits of the file grammar, which the stores also enforce on every set.
enum : size_t {
    CONFIG_KEY_MAX = 63,
    CONFIG_VALUE_MAX = 127,
    CONFIG_SECTION_MAX = 32,
    CONFIG_PASSWORD_MAX = 63,
};

// The key that holds the remote-access password; its value is kept sealed
// at rest in file stores.
extern const char CONFIG_PASSWORD_KEY[];

class ZUB_CONFIGURATION {
public:
    explicit ZUB_CONFIGURATION(ConfigRole role) : role_(role) {}
    virtual ~ZUB_CONFIGURATION() = default;
    ZUB_CONFIGURATION(const ZUB_CONFIGURATION &) = delete;
    ZUB_CONFIGURATION &operator=(const ZUB_CONFIGURATION &) = delete;

    // The value under key, or none.
    virtual std::optional<std::string> get_value(const std::string &key) = 0;

    // Stores value under key, or removes the key when value is none.  False
    // when create_only is set and the key exists, when the key or value is
    // not one the file grammar can carry, or when the store cannot be
    // written.
    virtual bool set_value(const std::string &key, const std::optional<std::string> &value,
                           bool create_only = false) = 0;

    // Section enumeration: cursor 0 starts it; each call gives the next
    // distinct section name and advances the cursor; at the end the cursor
    // is 0 again and the answer false.
    virtual bool next_section(unsigned &cursor, std::string &name) = 0;

    // Removes every key of the section.
    virtual bool delete_section(const std::string &name) = 0;

    // Stores entries (names within the section, and their values) as a
    // section the store does not hold yet: the first of candidate(0) to
    // candidate(tries - 1) that is free, in one change, so that processes
    // sharing a file never save two things under one section.  The section
    // used; none when no candidate was free, an entry is not one the
    // grammar can carry, or the store cannot be written.
    using Entries = std::vector<std::pair<std::string, std::string>>;
    virtual std::optional<std::string>
    add_section(const std::function<std::string(unsigned)> &candidate, unsigned tries,
                const Entries &entries) = 0;

    // The entries of a section (names within it, in key order).
    virtual Entries section_entries(const std::string &name) = 0;

    // Removes the section when it holds exactly entries, as it was saved
    // or read: a section's name is its identity, and one that another
    // process removed and made again for something else is not ours to
    // take.  identity names the entries that tell what a section saves (a
    // chain's Type and Port): a section of that name that saves the same
    // but was changed otherwise (by hand), or another section that saves
    // the same, would keep what is to go, and the removal is refused.
    // True when the file no longer holds that entry (also when it was gone
    // already); false when it was refused (said in the change log) or the
    // change could not be stored.
    virtual bool delete_section_holding(const std::string &name, const Entries &entries,
                                        const std::vector<std::string> &identity) = 0;

    ConfigRole role() const { return role_; }

    // Whether a key or value may be stored: printable ASCII without '"', a
    // key made of one or two words (section and name) within the limits.
    static bool key_acceptable(const std::string &key);
    static bool value_acceptable(const std::string &value);
    // Both, and a password that fits once sealed.
    static bool entry_acceptable(const std::string &key, const std::optional<std::string> &value);

protected:
    using Cache = std::map<std::string, std::string, config_key_less>;

    bool section_after(unsigned &cursor, std::string &name) const;
    static void erase_section(Cache &cache, const std::string &name);
    // The section's entries, sorted by name.
    static Entries entries_of(const Cache &cache, const std::string &name);
    // What a removal of a saved section finds: it holds what was saved
    // (then erased), it is gone, or it was changed or copied (why says
    // which).
    enum class Holding { HELD, GONE, EDITED };
    static Holding erase_section_holding(Cache &cache, const std::string &name,
                                         const Entries &entries,
                                         const std::vector<std::string> &identity,
                                         std::string &why);
    // add_section on a cache.
    static std::optional<std::string>
    fill_free_section(Cache &cache, const std::function<std::string(unsigned)> &candidate,
                      unsigned tries, const Entries &entries);

    Cache cache_;

private:
    ConfigRole role_;
};

class ZUB_CONFIGURATION_MEMORY : public ZUB_CONFIGURATION {
public:
    using ZUB_CONFIGURATION::ZUB_CONFIGURATION;
    std::optional<std::string> get_value(const std::string &key) override;
    bool set_value(const std::string &key, const std::optional<std::string> &value,
                   bool create_only = false) override;
    bool next_section(unsigned &cursor, std::string &name) override;
    bool delete_section(const std::string &name) override;
    std::optional<std::string> add_section(const std::function<std::string(unsigned)> &candidate,
                                           unsigned tries, const Entries &entries) override;
    Entries section_entries(const std::string &name) override;
    bool delete_section_holding(const std::string &name, const Entries &entries,
                                const std::vector<std::string> &identity) override;
};

class ZUB_CONFIGURATION_FILE : public ZUB_CONFIGURATION {
public:
    // An empty path takes the role's default_path.
    ZUB_CONFIGURATION_FILE(ConfigRole role, std::string path = std::string());

    // The role's default file: for the server HALVERN_JTAG_SERVER_CONFIG or
    // "/etc/scanhostd/scanhostd.conf"; for the client
    // HALVERN_JTAG_CLIENT_CONFIG or "$HOME/.jtag.conf"; empty when the client
    // has no HOME.
    static std::string default_path(ConfigRole role);

    const std::string &path() const { return path_; }

    // Reads the file again when its identity, size or times changed.
    bool reload();

    std::optional<std::string> get_value(const std::string &key) override;
    bool set_value(const std::string &key, const std::optional<std::string> &value,
                   bool create_only = false) override;
    bool next_section(unsigned &cursor, std::string &name) override;
    bool delete_section(const std::string &name) override;
    std::optional<std::string> add_section(const std::function<std::string(unsigned)> &candidate,
                                           unsigned tries, const Entries &entries) override;
    Entries section_entries(const std::string &name) override;
    bool delete_section_holding(const std::string &name, const Entries &entries,
                                const std::vector<std::string> &identity) override;

    // The writer process of the server's changes (configuration_writer_main).
    static int writer_main();

    // Where a change that could not be stored is said, with its reason (the
    // server's log); none by default, as for --set-config, which says it
    // itself.
    static void set_change_log(std::function<void(const std::string &)> log);

    // The machine key file that seals the password: SCANHOST_KEY_FILE, else
    // the store path with ".key" appended.
    std::string key_file_path() const;

    // A warning text when the store or its key file can be read by group or
    // others; empty when both are private or absent.
    std::string exposure_warning() const;

    // How many times the file was parsed (a changed file on reload).
    unsigned read_count() const { return read_count_; }
    // The errno of the last change that failed.
    int last_error() const { return last_error_; }

#ifdef SCANHOST_TEST_HOOKS
    // Makes the next rewrite stop after writing its temporary file, before
    // the rename, as a failure there would.
    bool test_stop_before_rename = false;
#endif

private:
    struct FileStamp {
        bool valid = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtime_ns = 0;
        int64_t ctime_ns = 0;
        static FileStamp of(const struct stat &st);
        bool operator==(const FileStamp &o) const;
    };

    bool reload_fd(int fd);

    // A change: what it does to the entries read from the file under its
    // lock, and a text it hands back (the section it took; for KEPT, why
    // it was refused, to be said).
    enum class Applied { CHANGED, UNCHANGED, REFUSED, KEPT };
    using Apply = std::function<Applied(Cache &, std::string &result)>;
    // Whether entries read from the file hold the change made, given the
    // text it handed back.
    using Held = std::function<bool(const Cache &, const std::string &result)>;
    struct Outcome;
    struct Read;
    class Steps;
    // Makes the change: the lock, the read, the rewrite and its syncs, in a
    // writer process of its own once the server loop serves (so that no
    // step of it waits for the disk on the loop, nor holds the stop), else
    // here.  True when the file holds the change (read again with held when
    // its writer did not say); false when it was refused, or could not be
    // stored (then said in the change log, as what).
    bool change(const std::string &what, const Apply &apply, const Held &held,
                std::string *result = nullptr);
    Outcome here(const Apply &apply);
    Outcome
    converse(const std::function<std::optional<std::string>(const Read &, Outcome &)> &decide_text);
    std::optional<std::string> decide(const Read &read, const Apply &apply, Outcome &o) const;
    static void file_steps(const std::string &path, Steps &steps, Outcome &o);
    std::string file_text(const Cache &cache) const;

    std::string path_;
    FileStamp stamp_;
    unsigned read_count_ = 0;
    int last_error_ = 0;
};

// scanhost started with this one argument is the writer of a change of its
// server's configuration file (a process of its own, spawned): the
// program's main runs configuration_writer_main, whose answer is its exit
// status.
extern const char CONFIG_WRITER_MODE[];
int configuration_writer_main();

// The process's stores, created on first use: file stores at the default
// paths, or the memory stores that use_memory_configuration put in place.
ZUB_CONFIGURATION &server_configuration();
ZUB_CONFIGURATION &client_configuration();

// Replaces the role's store by an empty memory store.
void use_memory_configuration(ConfigRole role);

// Copies the value under key into out when it exists and is shorter than
// size.
bool read_config_text(ConfigRole role, const std::string &key, std::string &out, size_t size);

#ifdef SCANHOST_TEST_HOOKS
// Forgets both stores so that the next use reads the environment again.
void reset_configurations();
#endif
