/*
 * The archive's automatic object matching is not enabled for the
 * timing-model classes: each class's match member reports that and ends
 * the run.  Each report names the line that identifies its class.
 */
#include "dtm_data_class.h"
#include "dtm_gen.h"
#include "dtm_node.h"
#include "dtm_p2p_node.h"
#include "dtm_tree_data.h"
#include "dtm_tree_data_key.h"

// The source name given to each report below. It stands beside fixed numbers, not __LINE__, so
// editing this source does not move the position that a report gives.
static const char PDBG_SOURCE[] = "ddb/dtm/ddb_dtm__pdbg";

// Marked as not returning, which is why the bool members below need no return statement. This
// relies on MSG_INTERNAL_ERROR::report ending the run: if it came back, control would run off the
// end of a function that must not return.
[[noreturn]] static void not_enabled(const char *text, int line)
{
    MSG_INTERNAL_ERROR::report(text, DTM_MODULE, PDBG_SOURCE, line);
}

// The parameters have no names because neither the other object nor the match data is looked at.
// The call fails in the same way for any arguments, null included.
bool DTM_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_NODE::is_auto_match_pdb_xfr is not enabled", 17);
}

// Takes its own class and not PDB_VIRTUAL_OBJECT_BASE, as the wrapper is registered outside a
// family; DTM_LINE_NODE does the same.
bool DTM_ENUM_WRAPPER::is_auto_match_pdb_xfr(DTM_ENUM_WRAPPER *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_ENUM_WRAPPER::is_auto_match_pdb_xfr is not enabled", 23);
}

bool DTM_LINE_NODE::is_auto_match_pdb_xfr(DTM_LINE_NODE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_LINE_NODE::is_auto_match_pdb_xfr is not enabled", 29);
}

// Each node kind defines the member itself. With the inherited one, a failed match on a
// DTM_FF_NODE would be reported as one on DTM_NODE, with the number 17 in place of 35.
bool DTM_FF_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_FF_NODE::is_auto_match_pdb_xfr is not enabled", 35);
}

bool DTM_RE_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_RE_NODE::is_auto_match_pdb_xfr is not enabled", 41);
}

bool DTM_RE_TABLE_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_RE_TABLE_NODE::is_auto_match_pdb_xfr is not enabled", 47);
}

bool DTM_RE_INPUT_PORT_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *,
                                                   PDB_MATCH_DATA *) const
{
    // The text repeats the class name by hand, so a class that is renamed needs its message
    // changed too; nothing here checks that the two agree.
    not_enabled("Auto-generation of DTM_RE_INPUT_PORT_NODE::is_auto_match_pdb_xfr is not enabled",
                53);
}

bool DTM_OUTPUT_PORT_RE_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *,
                                                    PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_OUTPUT_PORT_RE_NODE::is_auto_match_pdb_xfr is not enabled",
                59);
}

bool DTM_TABLE_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_TABLE_NODE::is_auto_match_pdb_xfr is not enabled", 65);
}

bool DTM_IO_STANDARD_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_IO_STANDARD_NODE::is_auto_match_pdb_xfr is not enabled",
                71);
}

bool DTM_FLOAT_TABLE_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_FLOAT_TABLE_NODE::is_auto_match_pdb_xfr is not enabled",
                77);
}

// The numbers rise by 6 from one class to the next in this run: 77 for the class before, 83 here,
// 89 for the next.
bool DTM_INTEGER_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_INTEGER_NODE::is_auto_match_pdb_xfr is not enabled", 83);
}

bool DTM_RC_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_RC_NODE::is_auto_match_pdb_xfr is not enabled", 89);
}

bool DTM_MICRO_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_MICRO_NODE::is_auto_match_pdb_xfr is not enabled", 95);
}

// Although this class transfers four pointers of its own, matching is refused for it just as for
// the leaf kinds.
bool DTM_P2P_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_P2P_NODE::is_auto_match_pdb_xfr is not enabled", 101);
}

bool DTM_P2P_IN_OUT_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_P2P_IN_OUT_NODE::is_auto_match_pdb_xfr is not enabled",
                107);
}

bool DTM_P2P_IN_BURIED_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *,
                                                   PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_P2P_IN_BURIED_NODE::is_auto_match_pdb_xfr is not enabled",
                113);
}

bool DTM_P2P_BURIED_OUT_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *,
                                                    PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_P2P_BURIED_OUT_NODE::is_auto_match_pdb_xfr is not enabled",
                119);
}

bool DTM_P2P_BURIED_BURIED_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *,
                                                       PDB_MATCH_DATA *) const
{
    not_enabled(
        "Auto-generation of DTM_P2P_BURIED_BURIED_NODE::is_auto_match_pdb_xfr is not enabled", 125);
}

// The data classes have their own base, so this is the report for the base of the second family
// and not a variant of the DTM_NODE one.
bool DTM_BASE_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_BASE_DATA::is_auto_match_pdb_xfr is not enabled", 131);
}

bool DTM_INT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_INT_DATA::is_auto_match_pdb_xfr is not enabled", 137);
}

bool DTM_FLOAT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_FLOAT_DATA::is_auto_match_pdb_xfr is not enabled", 143);
}

bool DTM_PTR_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_PTR_DATA::is_auto_match_pdb_xfr is not enabled", 149);
}

// The number goes from 149 in the previous class to 161 here, a step of 12. The numbers are
// therefore fixed labels and cannot be worked out by counting the members above.
bool DTM_TREE_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_TREE_DATA::is_auto_match_pdb_xfr is not enabled", 161);
}

bool DTM_TREE_INT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_TREE_INT_DATA::is_auto_match_pdb_xfr is not enabled", 167);
}

// The last of the three tree classes, at 173. A caller that wants to compare two such nodes must
// do so by other means, since this member never yields a bool.
bool DTM_TREE_FLOAT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const
{
    not_enabled("Auto-generation of DTM_TREE_FLOAT_DATA::is_auto_match_pdb_xfr is not enabled",
                173);
}
