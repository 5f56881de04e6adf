/*
 * tmvet: checks a compiled timing-model archive by reading its tree back
 * and printing the descriptions of the device node (70) and of its micro
 * child (58).
 */
#include "dtm_node.h"
#include "tesk_fio.h"
#include "namedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

static void transfer_root_ptr(PDB_SEGMENT &segment, void *&object)
{
    DTM_NODE *p = static_cast<DTM_NODE *>(object);
    segment.set_member("ptr", 527, "DTM_NODE*");
    pdb_xfr_ptr(segment, p, DTM_NODE::s_base_thunk.m_family);
    object = p;
}

static bool read_root_node(DTM_NODE *&root, PDB_ARCHIVE &archive, const char *name)
{
    PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE::segment_info(), name,
                              PDB_DDB_SEG_BASE::extension());
    if (root) {
        delete root;
        root = nullptr;
    }
    void *out = nullptr;
    bool ok = pdb_read_ptr(reader, transfer_root_ptr, out);
    root = static_cast<DTM_NODE *>(out);
    return ok;
}

/* A description, or an empty line for a node the tree does not have. */
static void print_description(const DTM_NODE *n)
{
    if (n)
        std::cout << n->get_description();
    std::cout << "\n";
}

static void usage()
{
    std::cout << "The useage of tmvet.exe is:\n"
              << "tmvet <file1>\n";
}

static int tmvet_main(int argc, const char **argv)
{
    // tmvet has no options: a word that looks like one is refused, not
    // taken for the archive's path.
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-') {
            std::cerr << "tmvet: unknown option \"" << argv[i] << "\"\n";
            usage();
            return 1;
        }
    if (argc != 2) {
        usage();
        return 1;
    }
    MEM_STL_STRING path = argv[1];
    if (!FIO_FILE_SYSTEM::exists(path)) {
        std::cout << "The DMF file " << path << " does not exist.\n";
        return 1;
    }
    size_t at = path.find(".ddb");
    if (at == MEM_STL_STRING::npos) {
        std::cout << "The DMF " << path << " is not a .ddb file.\n";
        return 1;
    }
    path.erase(at, 4);
    PDB_ARCHIVE archive(path.c_str());
    DTM_NODE *root = nullptr;
    read_root_node(root, archive, "");
    if (!root) {
        std::cout << "Error in ddb file!\n";
        return 1;
    }
    const DTM_NODE *device = root->get_node(DTM_DEVICE);
    print_description(device);
    print_description(device ? device->get_node(DTM_MICRO) : nullptr);
    delete root;
    // The descriptions printed are the result of the run.  They wait in
    // standard output's buffer (std::cout writes through to it) for the
    // flush of namedfile_finish_stdout, which so sees the reason of a
    // failed write: an earlier flush would fail first and leave it none.
    return namedfile_finish_stdout("tmvet", 0);
}

int main(int argc, char **argv)
{
    // A closed standard output gets a stand-in, so that printing there
    // fails and is reported; a reader that left ends the run by SIGPIPE,
    // as it ends any filter.
    namedfile_hold_standard_fds();
    msg_set_stack_size(0);
    return msg_exe_main(argc, const_cast<const char **>(argv), tmvet_main);
}
