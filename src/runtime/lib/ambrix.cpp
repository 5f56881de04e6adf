/*
** Binding of the mixed-signal plug-in with dlopen and dlsym.  The library
** is never unloaded: its entries and the texts it hands out stay valid for
** the rest of the run.
*/
#include "ambrix.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "msg.h"

// Binds four entries of an optional shared library on first use and forwards calls to them. The
// forwarding functions go through ambrix_plugin_load, which runs ambrix_bind only while the state
// is -1 and keeps its answer, so a failed attempt is reported once and stays failed. The entry
// pointers are set only after all four are found, and they are called only when the state is 1.
typedef int32_t (*AmbrixPurgeFn)(const char *, const char *, const char *);
typedef int32_t (*AmbrixPreprocessFn)(const char *, const char **);
typedef int32_t (*AmbrixPostprocessFn)(int32_t);
typedef const char *(*AmbrixVersionFn)(void);

static int ambrix_state = -1; /* -1 not tried, 0 unavailable, 1 bound */
static AmbrixPurgeFn ambrix_purge;
static AmbrixPreprocessFn ambrix_preprocess;
static AmbrixPostprocessFn ambrix_postprocess;
static AmbrixVersionFn ambrix_version;

static int ambrix_bind(void)
{
    const char *home = getenv("PQN_AMS_HOME");
    // An unset variable ends the attempt without a message, whereas a missing library file is
    // warned about.
    if (!home)
        return 0;
    // With PQN_AMS_HOME set to /opt/ams this gives /opt/ams/libs/MS/OS/ixn/libambrixlib.so.
    std::string path = std::string(home) + "/" AMBRIX_LIB_DIR "/" AMBRIX_LIB_SUBDIR
                                           "/" AMBRIX_LIB_NAME AMBRIX_LIB_EXT;
    std::string text;
    if (access(path.c_str(), R_OK) != 0) {
        text = "\"" + path + "\" is not present; AMBRIX design-units may not be handled properly";
        msg_emit(MSGNO_WARNING_TEXT, 0, text.c_str());
        return 0;
    }
    dlerror();
    // RTLD_NOW resolves the library's function references here, so an unresolvable one fails the
    // load and not a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        msg_emit(MSGNO_LOAD_FAILED, 0, path.c_str(), why ? why : "unknown error");
        text = "AMBRIX library \"" + path + "\" exists but cannot be loaded!";
        msg_emit(MSGNO_WARNING_TEXT, 0, text.c_str());
        return 0;
    }
    // The order must match the casts below, which pick the entries by index.
    static const char *const names[] = {"ambrixlib_PurgeUnit", "ambrixlib_PreprocessHdrules",
                                        "ambrixlib_PostprocessHdrules",
                                        "ambrixlib_AmbrixVersionString"};
    void *entries[4];
    for (int i = 0; i < 4; i++) {
        // Clears an older error, so that the text read after a failed lookup belongs to this
        // symbol.
        dlerror();
        entries[i] = dlsym(library, names[i]);
        if (!entries[i]) {
            const char *why = dlerror();
            text = std::string("Can't find \"") + names[i] + "\" in \"" + path + "\" - " +
                   (why ? why : "symbol not found");
            msg_emit(MSGNO_WARNING_TEXT, 0, text.c_str());
            return 0;
        }
    }
    ambrix_purge = (AmbrixPurgeFn)entries[0];
    ambrix_preprocess = (AmbrixPreprocessFn)entries[1];
    ambrix_postprocess = (AmbrixPostprocessFn)entries[2];
    ambrix_version = (AmbrixVersionFn)entries[3];
    return 1;
}

int ambrix_plugin_load(void)
{
    if (ambrix_state < 0)
        ambrix_state = ambrix_bind();
    return ambrix_state;
}

int ambrix_plugin_available(void)
{
    return ambrix_plugin_load();
}

int ambrix_purge_unit(const char *library_dir, const char *unit, const char *secondary)
{
    return ambrix_plugin_load() && ambrix_purge(library_dir, unit, secondary) == 0;
}

int ambrix_preprocess_hdrules(const char *command, const char **out_file)
{
    // Starts null so that an answer of 0 without a file name yields none.
    const char *file = nullptr;
    int ok = ambrix_plugin_load() && ambrix_preprocess(command, &file) == 0;
    if (out_file)
        *out_file = ok ? file : nullptr;
    return ok;
}

int ambrix_postprocess_hdrules(int status)
{
    return ambrix_plugin_load() && ambrix_postprocess(status) == 0;
}

const char *ambrix_plugin_version(void)
{
    return ambrix_plugin_load() ? ambrix_version() : nullptr;
}

void ambrix_plugin_reset(void)
{
    // The library itself stays loaded; only the record of it is cleared.
    ambrix_state = -1;
    ambrix_purge = nullptr;
    ambrix_preprocess = nullptr;
    ambrix_postprocess = nullptr;
    ambrix_version = nullptr;
}
