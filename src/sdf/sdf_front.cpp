/*
** The SDF front end (see sdf_front.h).
*/
#include "sdf_front.h"

#include "sdf_model.h"
#include "sdf_parse.h"
#include "sdf_scan.h"

// Runs one parse over global state, resetting the scanner before and after so that nothing carries
// over.
int sdf_parse_source(KvoarHandle *source)
{
    sdf_input = source;
    sdf_scan_reset();
    int result = sdf_yyparse();
    sdf_scan_reset();
    sdf_input = nullptr;
    return result != 0 || sdf_ctx.syntax_error ? 1 : 0;
}
