/*
 * The archive's automatic object matching is not enabled for the
 * timing-model classes: each class's match member reports that and ends
 * the run.  Each report names the line that identifies its class.
 */
#include "dtm_node.h"
#include "dtm_tree_data.h"
#include "dtm_tree_data_key.h"

static const char PDBG_SOURCE[] = "ddb/dtm/ddb_dtm__pdbg";

[[noreturn]] static void not_enabled(const char* text, int line)
{
    MSG_INTERNAL_ERROR::report(text, DTM_MODULE, PDBG_SOURCE, line);
}

bool DTM_NODE::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE*, PDB_MATCH_DATA*) const
{
    not_enabled("Auto-generation of DTM_NODE::is_auto_match_pdb_xfr is not enabled", 17);
}

bool DTM_ENUM_WRAPPER::is_auto_match_pdb_xfr(DTM_ENUM_WRAPPER*, PDB_MATCH_DATA*) const
{
    not_enabled("Auto-generation of DTM_ENUM_WRAPPER::is_auto_match_pdb_xfr is not enabled", 23);
}

bool DTM_TREE_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE*, PDB_MATCH_DATA*) const
{
    not_enabled("Auto-generation of DTM_TREE_DATA::is_auto_match_pdb_xfr is not enabled", 161);
}

bool DTM_TREE_INT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE*, PDB_MATCH_DATA*) const
{
    not_enabled("Auto-generation of DTM_TREE_INT_DATA::is_auto_match_pdb_xfr is not enabled", 167);
}

bool DTM_TREE_FLOAT_DATA::is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE*, PDB_MATCH_DATA*) const
{
    not_enabled("Auto-generation of DTM_TREE_FLOAT_DATA::is_auto_match_pdb_xfr is not enabled",
                173);
}
