/*
 * dtm_write_archive: reads a DMF file into its timing tree and writes the
 * tree as the ".ddb" archive that tmvet reads.  No program of the system
 * writes such archives; this one, built with the tests, made the example
 * archive beside it and makes it again:
 *
 *   build/tests/dtm_write_archive examples/tmvet/example.dmf examples/tmvet/example
 *
 * writes examples/tmvet/example.ddb.  A bad DMF file ends the run with the
 * library's report (status 2); a file that cannot be written gives status 1
 * with the reason and leaves any earlier archive of that name whole.  The
 * archive is written by the rule of every named output: an existing file's
 * mode is kept, a device or a FIFO is written in place, a symbolic link is
 * followed and kept; an output that is the DMF file itself (by any name or
 * link) is refused (status 1) and the file left as it is.
 */
#define DTM_SOURCE "examples/tmvet/write_archive"
#include "dtm_gen.h"
#include "namedfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

static void transfer_root(PDB_SEGMENT &segment, void *&object)
{
    DTM_NODE *p = static_cast<DTM_NODE *>(object);
    segment.set_member("ptr", __LINE__, "DTM_NODE*");
    pdb_xfr_ptr(segment, p, DTM_NODE::s_base_thunk.m_family);
    object = p;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dtm_write_archive <file.dmf> <base>   (writes <base>.ddb)\n");
        return 1;
    }
    namedfile_guard("dtm_write_archive");
    std::string output = std::string(argv[2]) + PDB_DDB_SEG_BASE::extension();
    // The same file through any name or link: writing would replace the
    // input with its own archive.
    namedfile_note_input(argv[1]);
    int error = 0;
    switch (namedfile_check(output.c_str(), &error)) {
    case NAMEDFILE_INPUT:
        std::fprintf(stderr, "dtm_write_archive: %s is the input file %s: not written\n",
                     output.c_str(), argv[1]);
        return 1;
    case NAMEDFILE_ERROR:
        std::fprintf(stderr, "dtm_write_archive: cannot write %s: %s\n", output.c_str(),
                     std::strerror(error));
        return 1;
    }
    DTM_FACTORY factory;
    DTM_NODE *root = factory.build_nodes(argv[1], false, false);
    bool written;
    {
        PDB_ARCHIVE archive(argv[2]);
        PDB_SEGMENT_WRITER writer(archive, PDB_DDB_SEG_BASE::segment_info(), "",
                                  PDB_DDB_SEG_BASE::extension());
        void *r = root;
        written = pdb_write_ptr(writer, transfer_root, r);
        error = errno;
    }
    delete root;
    if (!written) {
        if (error)
            std::fprintf(stderr, "dtm_write_archive: cannot write %s: %s\n", output.c_str(),
                         std::strerror(error));
        else
            std::fprintf(stderr, "dtm_write_archive: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
