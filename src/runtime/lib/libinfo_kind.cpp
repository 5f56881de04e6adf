/*
 * libinfo_kind: the "libinfo pool" and the registry of property kinds.
 *
 * Every kind a catalogue line can carry is registered here with its name,
 * value type and description (hdlist and hderase print the description).
 * libinfo_init builds the registry and the other process-wide tables of
 * the module once; libinfo_shutdown returns the whole module to its
 * initial state.
 */
#include "libinfo_int.h"

#include <cstring>

// Serves the module with pool memory and answers, for a property kind code, its name, value type
// and description. libinfo_init copies the static rows into a hash table keyed by code, and the
// lookups go through find_kind, which searches that table. The flag kinds_made gates both: while
// it is false, lookups give null, -1 or 0 instead of touching an unbuilt table. The table's
// records and strings live in the pool, so shutdown clears the table first and the pool last. The
// pool itself is created on first use and kept across shutdowns.
static MemPool *pool;
// Keyed by code alone: kind_hash and kind_equal read no other field of a record.
static StrHashTable kinds;
// True from the start of libinfo_init until libinfo_shutdown; the table may be searched or counted
// only while it is set.
static bool kinds_made;

// A row points at string literals. libinfo_register_kind copies them, so kind_free releases pool
// copies and not these.
struct KindRow {
    // Signed, because a unit's kind is kept in a signed char: the byte 0xA1 reads as -95, the code
    // of one of the last rows. Codes in the ASCII range equal the kind letters, so 69 is 'E'.
    int32_t code;
    const char *name;
    // LIBINFO_TEXT or LIBINFO_INT in the rows below; libinfo_kind_type returns it and keeps -1 for
    // an unknown code.
    int32_t type;
    const char *description;
};

/* In registration order. */
static const KindRow kind_rows[] = {
    {97, "LIB_CONFIG_ARCH", LIBINFO_TEXT, "Configuration for architecture"},
    {98, "LIB_NEEDS_BODY", LIBINFO_TEXT, "Needs a body"},
    {99, "LIB_INFO_VENDOR", LIBINFO_TEXT, "Library vendor"},
    {100, "LIB_SOURCE_DIR", LIBINFO_TEXT, "Source directory"},
    {101, "LIB_CONFIG_ENTITY", LIBINFO_TEXT, "Configuration for entity"},
    {102, "LIB_FOREIGN_FUNC", LIBINFO_TEXT, "FOREIGN attribute"},
    {103, "LIB_INFO_VERSION", LIBINFO_TEXT, "Library version"},
    {104, "LIB_HDVERI_OPT_VER", LIBINFO_TEXT, "Verilog optimized version"},
    {105, "LIB_INLINE", LIBINFO_TEXT, "Module inlined"},
    {106, "LIB_INFO_DEPEND", LIBINFO_TEXT, "Explicit dependencies"},
    {107, "LIB_INFO_MAPPING", LIBINFO_TEXT, "Mapping name"},
    {108, "LIB_LINE_BEGIN", LIBINFO_TEXT, "Line number of decls"},
    {109, "LIB_MAX_NAME_LEN", LIBINFO_TEXT, "Maximum name length for library contents"},
    {110, "LIB_SHORT_NAME", LIBINFO_TEXT, "Short name"},
    {111, "LIB_OPTIONS", LIBINFO_TEXT, "Compile options"},
    {112, "LIB_INFO_TARGET", LIBINFO_TEXT, "Target directory"},
    {113, "LIB_MODULE_ARCH", LIBINFO_TEXT, "Optimized module"},
    {114, "LIB_HDVERI_ROOT", LIBINFO_TEXT, "Optimized Verilog design root"},
    {115, "LIB_SC_MODULE", LIBINFO_TEXT, "SYSTEMC MODULE"},
    {116, "LIB_DEFAULTS", LIBINFO_TEXT, "Compile defaults"},
    {117, "LIB_UDP_ARCH", LIBINFO_TEXT, "Optimized UDP"},
    {118, "LIB_MODULE", LIBINFO_TEXT, "MODULE"},
    {119, "LIB_SOURCE_MTIME", LIBINFO_TEXT, "Source modified time"},
    {121, "LIB_INFO_COMPACT", LIBINFO_TEXT, "Archive compact threshold"},
    {122, "LIB_TYPE", LIBINFO_TEXT,
     "Representation of library contents (files(0), archives(1), database(2)"},
    {65, "LIB_ARCH", LIBINFO_TEXT, "ARCHITECTURE BODY"},
    {66, "LIB_PKG_BODY", LIBINFO_TEXT, "PACKAGE BODY"},
    {67, "LIB_CONFIG", LIBINFO_TEXT, "VHDL CONFIGURATION"},
    {68, "LIB_DEPENDS", LIBINFO_TEXT, "Depends on"},
    {69, "LIB_ENTITY", LIBINFO_TEXT, "ENTITY"},
    {70, "LIB_SOURCE", LIBINFO_TEXT, "Source file"},
    {71, "LIB_DPI_FUNC", LIBINFO_TEXT, "SystemVerilog DPI exports and imports"},
    {72, "LIB_VL_CONFIG_ARCH", LIBINFO_TEXT, "Optimized Verilog config"},
    {73, "LIB_VERILOG_VER", LIBINFO_TEXT, "Verilog version"},
    {74, "LIB_VL_CONFIG", LIBINFO_TEXT, "Verilog CONFIG"},
    {75, "LIB_FORMAT", LIBINFO_TEXT, "Library format version number"},
    {76, "LIB_LINE", LIBINFO_TEXT, "Starting line number within a file"},
    {77, "LIB_EXTERN", LIBINFO_TEXT, "Package reference number"},
    {78, "LIB_VCDSTIM", LIBINFO_TEXT, "Vcdstim file"},
    {79, "LIB_OBJECT_VERSION", LIBINFO_TEXT, "Opcode format"},
    {80, "LIB_PACKAGE", LIBINFO_TEXT, "VHDL PACKAGE"},
    {81, "LIB_PSL_VUNIT", LIBINFO_TEXT, "psl vunit names bound at compile time"},
    {82, "LIB_STR_REF", LIBINFO_TEXT, "<string property reference>"},
    {83, "LIB_SYSTEM_VERILOG", LIBINFO_TEXT, "SystemVerilog source file"},
    {84, "LIB_OPT_DESIGN", LIBINFO_TEXT, "OPTIMIZED DESIGN"},
    {85, "LIB_UDP", LIBINFO_TEXT, "UDP"},
    {86, "LIB_VERSION", LIBINFO_TEXT, "Version string"},
    {87, "LIB_INTERFACE_ARCH", LIBINFO_TEXT, "Optimized INTERFACE"},
    {88, "LIB_VL_PACKAGE", LIBINFO_TEXT, "Verilog PACKAGE"},
    {89, "LIB_INTERFACE", LIBINFO_TEXT, "INTERFACE"},
    {90, "LIB_STR_DEF", LIBINFO_TEXT, "<string property definition>"},
    {48, "LIB_OPT_TOP_LEVEL", LIBINFO_TEXT, "Top-level model"},
    {49, "LIB_INFO_MAX_OPTS", LIBINFO_TEXT, "Maximum unnamed designs"},
    {51, "LIB_LRM_1993", LIBINFO_TEXT, "VHDL language standard"},
    {52, "LIB_PROGRAM", LIBINFO_TEXT, "PROGRAM"},
    {53, "LIB_PROGRAM_ARCH", LIBINFO_TEXT, "Optimized PROGRAM"},
    {54, "LIB_VL_PACKAGE_ARCH", LIBINFO_TEXT, "Optimized Verilog PACKAGE"},
    {55, "LIB_HDTUNE_BLACKBOX", LIBINFO_TEXT, "Preoptimized design unit"},
    {56, "LIB_SOURCE_HDL", LIBINFO_TEXT, "HDL source file"},
    {57, "LIB_SOURCE_PSL", LIBINFO_TEXT, "PSL source file"},
    {35, "LIB_SOURCE_SYSTEMC", LIBINFO_TEXT, "SystemC source file"},
    {61, "LIB_OPTDESIGN_IDPROP", LIBINFO_TEXT, "Optimized Design identifier"},
    {36, "LIB_EXTERNAL_DU", LIBINFO_TEXT, "External Design Unit"},
    {37, "LIB_VHDL_AMS_ENTITY", LIBINFO_TEXT, "VHDL-AMS ENTITY"},
    {38, "LIB_VHDL_AMS_ARCH", LIBINFO_TEXT, "VHDL-AMS ARCHITECTURE"},
    {40, "LIB_VHDL_AMS_CONFIG", LIBINFO_TEXT, "VHDL-AMS CONFIGURATION"},
    {41, "LIB_VHDL_AMS_PACKAGE", LIBINFO_TEXT, "VHDL-AMS PACKAGE"},
    {58, "LIB_HDVERI_AMS_MODULE", LIBINFO_TEXT, "Verilog-AMS MODULE"},
    {59, "LIB_HDVERI_AMS_CONFIG", LIBINFO_TEXT, "Verilog-AMS CONFIGURATION"},
    {60, "LIB_HDVERI_AMS_CONNECT_SPEC", LIBINFO_TEXT, "Verilog-AMS CONNECT SPECIFICATION"},
    {62, "LIB_HDVERI_AMS_CONNECTMODULE", LIBINFO_TEXT, "Verilog-AMS CONNECT MODULE"},
    {63, "LIB_SPICE_DU", LIBINFO_TEXT, "SPICE SUBCKT"},
    {91, "LIB_VHDL_AMS_PKG_BODY", LIBINFO_TEXT, "VHDL-AMS PACKAGE BODY"},
    {43, "LIB_HDVERI2VITAL", LIBINFO_TEXT, "Verilog library compiled for use as Vital"},
    {33, "LIB_IPROP", LIBINFO_TEXT, "<extended property delimiter>"},
    {128, "IPROP_PRIMARY", LIBINFO_INT, "ID of primary du"},
    {129, "IPROP_SECONDARY", LIBINFO_INT, "ID of secondary du"},
    {130, "IPROP_GROUP_CHILD", LIBINFO_TEXT, "Name of group child"},
    {131, "LIB_HDTUNE_LOADED_BLACKBOX", LIBINFO_TEXT, "Loaded preoptimized design unit"},
    {132, "LIB_IS_SC_MAIN_FUNCTION", LIBINFO_TEXT, "SC main function"},
    {133, "LIB_VERILOG_VHDL_ENTITY_93", LIBINFO_INT,
     "VHDL has extended identifiers if uppercase characters are present"},
    {134, "LIB_VERILOG_UPPERCASE", LIBINFO_INT,
     "Verilog DU has uppercased identifiers (compiled with -u)"},
    {135, "LIB_MSG_SYSTEM_SECTION", LIBINFO_TEXT, "[msg_system] settings"},
    {137, "LIB_SYSTEMC_VHDL_ENTITY_93", LIBINFO_INT,
     "VHDL uses extended identifiers if uppercase/special characters are present"},
    {138, "LIB_PROTECTED_DU", LIBINFO_INT,
     "Indicates design unit defined in a protected code region"},
    {139, "LIB_LOCKED_DU", LIBINFO_TEXT, "Design unit locked/unlocked"},
    {140, "LIB_LOCKED", LIBINFO_TEXT, "Library locked/unlocked"},
    {141, "LIB_FOREIGN_DESIGN_UNIT_KIND", LIBINFO_TEXT,
     "External design-unit kind for the primary du( Used by ambrix)"},
    {142, "LIB_SHARED_LIB", LIBINFO_TEXT, ""},
    {143, "LIB_SO_INIT_FUNC", LIBINFO_TEXT, ""},
    {144, "LIB_HDRULES_OPTIONS", LIBINFO_TEXT, "Compiler options saved for use by hdrules"},
    {145, "LIB_HDRULES_FILES", LIBINFO_TEXT, "List of compiled files saved for use by hdrules"},
    {146, "LIB_EXT_OPTIONS", LIBINFO_TEXT, "Full compile options"},
    {147, "LIB_VERILOG_OVM_CLOSED", LIBINFO_TEXT, "Library contains closed OVM design units"},
    {148, "LIB_DPI_COPY_OPT", LIBINFO_INT,
     "Indicates some DPI call has been optimized in design unit "},
    {256, "LIB_COV_SIG", LIBINFO_TEXT, "DU Coverage Signature"},
    {257, "LIB_OPT_LEVEL", LIBINFO_TEXT, "-O option if specified on commandline"},
    {258, "LIB_COV_OPTIONS", LIBINFO_TEXT, "cover options"},
    {259, "LIB_IS_UNIT_PKG", LIBINFO_INT, "Indicates unit package"},
    {260, "LIB_SHOW_IMMEDS", LIBINFO_TEXT, "-constimmedassert option if specified on commandline"},
    {261, "LIB_SV_UNIT_NAME", LIBINFO_TEXT, "$unit library entry name"},
    {263, "LIB_ALL_FILES", LIBINFO_TEXT, "Complete list of files"},
    {264, "LIB_COMMAND_TIME", LIBINFO_TEXT, "Command execution time"},
    {265, "LIB_VHDL_GENERIC_PKG", LIBINFO_INT, "Uninstantiated or instantiated generic package"},
    {266, "LIB_VIRTUAL_MTIME", LIBINFO_INT,
     "Source file modified time stored when incremental compile does not generate new code"},
    {267, "LIB_DBGSYM_FILE", LIBINFO_INT, "Indicates design unit was compile with -nodbgsym"},
    {1024, "LIB_E_SOURCE_DEPEND", LIBINFO_TEXT, "E Source file dependency"},
    {94, "LIB_IPROP_DU", LIBINFO_TEXT, "DU property indicating DU kind is in range 0xA0 to 0xFF"},
    {-95, "LIB_COMPUNIT_E", LIBINFO_TEXT, "E compilation unit"},
    {-94, "LIB_MY_NEW_SECONDARY", LIBINFO_TEXT, "example of how to add new secondary"},
    {-93, "LIB_VH_CONTEXT_DECL", LIBINFO_TEXT, "VHDL CONTEXT DECLARATION"},
};

// Creates the pool at the first request, so allocation works before libinfo_init has run. Shutdown
// empties the pool without resetting the pointer, and later requests get the same pool again.
MemPool *libinfo_pool(void)
{
    if (!pool)
        pool = pool_create("libinfo pool");
    return pool;
}

// Callers count on a zero-filled block: libinfo_unit_create sets only name and kind, yet the
// unit's links and property list are read afterwards.
void *libinfo_pool_alloc(size_t n)
{
    return pool_alloc(libinfo_pool(), n);
}

// The block must have come from this pool, since the pool allocator does the resizing.
void *libinfo_pool_realloc(void *p, size_t n)
{
    return pool_realloc(libinfo_pool(), p, n);
}

// Null is accepted, so the free routines can pass on optional strings, such as a library's
// db_name, without testing them.
void libinfo_pool_free(void *p)
{
    if (p)
        pool_free(libinfo_pool(), p);
}

// Null in gives null out. The terminator is copied along, so "abc" takes 4 bytes; the copy belongs
// to the pool and goes at the latest with its clear.
char *libinfo_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *copy = (char *)libinfo_pool_alloc(n);
    memcpy(copy, s, n);
    return copy;
}

// Gives the allocator the signature the hash table expects. The data argument is ignored because
// the pool is process-wide.
void *libinfo_pool_alloc_cb(void *, size_t n)
{
    return libinfo_pool_alloc(n);
}

void libinfo_pool_free_cb(void *, void *block)
{
    libinfo_pool_free(block);
}

// The cast makes negative codes usable as hashes: -95 becomes 4294967201.
static uint32_t kind_hash(const void *item)
{
    return (uint32_t)((const LibInfoKind *)item)->code;
}

// Must agree with kind_hash: records with equal codes hash alike, whatever their names say.
static int kind_equal(const void *a, const void *b)
{
    return ((const LibInfoKind *)a)->code == ((const LibInfoKind *)b)->code;
}

// The strings go before the record, because their pointers are read from it.
static void kind_free(void *, void *item)
{
    LibInfoKind *k = (LibInfoKind *)item;
    libinfo_pool_free(k->name);
    libinfo_pool_free(k->description);
    libinfo_pool_free(k);
}

// Does not call libinfo_init itself, so the table must already be set up. Both strings are copied
// and the caller keeps its own.
void libinfo_register_kind(const char *name, int32_t code, int32_t type, const char *description)
{
    LibInfoKind *k = (LibInfoKind *)libinfo_pool_alloc(sizeof *k);
    k->code = code;
    k->name = libinfo_strdup(name);
    k->type = type;
    k->description = libinfo_strdup(description);
    htab_insert(&kinds, k);
}

// May read a catalogue: libinfo_get_library opens the library when no record for the directory
// exists yet.
static LibInfoLibrary *store_path_library(const char *dir)
{
    return libinfo_get_library(dir);
}

// The database name is tested first, so a library that has one counts as a database even when its
// archive flag is set too.
static int store_library_kind(const LibInfoLibrary *lib)
{
    if (lib->db_name)
        return STORE_DATABASE;
    return lib->archive ? STORE_ARCHIVE : STORE_PLAIN;
}

void libinfo_init(void)
{
    if (kinds_made)
        return;
    // Set before the work starts, so that a call of libinfo_init from one of the steps below
    // returns at once instead of building everything twice.
    kinds_made = true;
    /* The store asks the library model which form a library keeps. */
    static const KvoarLibraryHooks hooks = {store_path_library, store_library_kind,
                                            libinfo_library_compact};
    // The hooks have static storage, so the address passed here stays valid after libinfo_init
    // returns.
    kvoarSetLibraryHooks(&hooks);
    // Has to come before the registration loop, which inserts into this table. Its memory comes
    // from the libinfo pool through the two callbacks.
    htab_init(&kinds, kind_hash, kind_equal, libinfo_pool_alloc_cb, libinfo_pool_free_cb, kind_free,
              nullptr, 100);
    libinfo_values_init();
    libinfo_libraries_init();
    for (const KindRow &r : kind_rows)
        libinfo_register_kind(r.name, r.code, r.type, r.description);
}

// Searches with a record on the stack that carries only the code, which is enough because hash and
// comparison read nothing else. It does not build the registry: before libinfo_init every code is
// unknown.
static const LibInfoKind *find_kind(int32_t code)
{
    if (!kinds_made)
        return nullptr;
    LibInfoKind probe = {code, nullptr, 0, nullptr};
    return (const LibInfoKind *)htab_find(&kinds, &probe);
}

// The text belongs to the registry's record; do not free it or keep it past libinfo_shutdown.
const char *libinfo_kind_name(int32_t code)
{
    const LibInfoKind *k = find_kind(code);
    return k ? k->name : nullptr;
}

int32_t libinfo_kind_type(int32_t code)
{
    const LibInfoKind *k = find_kind(code);
    return k ? k->type : -1;
}

const char *libinfo_kind_description(int32_t code)
{
    const LibInfoKind *k = find_kind(code);
    return k ? k->description : nullptr;
}

int libinfo_kind_count(void)
{
    return kinds_made ? kinds.item_count : 0;
}

// The order matters: the parts that hold pool memory let go of it first, and the pool is cleared
// last. A later libinfo_init builds everything again because kinds_made is false.
void libinfo_shutdown(void)
{
    libinfo_libraries_shutdown();
    libinfo_files_shutdown();
    // 1 is also the value fast_retry starts with.
    libinfo_set_fast_retry(1);
    if (kinds_made) {
        // Runs while the pool is still filled, so kind_free hands back blocks the pool still
        // knows.
        htab_clear(&kinds);
        kinds_made = false;
    }
    libinfo_values_shutdown();
    libinfo_propnodes_release_all();
    // Tests the variable instead of calling libinfo_pool(), which would create a pool only to
    // clear it.
    if (pool)
        pool_clear(pool);
}
