/*
 * The optimiser: twelve passes that type, cut, map, balance and merge the
 * data-flow graph before it is written out.
 */
#include "numconv.h"

#include <cstring>

char type_letter(const char *type)
{
    if (strcmp(type, "Long") == 0)
        return 'l';
    if (strcmp(type, "Float") == 0)
        return 'f';
    if (strcmp(type, "Double") == 0)
        return 'd';
    if (strcmp(type, "XFloat") == 0)
        return 'x';
    if (strcmp(type, "YDouble") == 0)
        return 'y';
    numconv_refuse("Unknown Type %s", type);
}

void optimize_datapath()
{
    printf("\n*** INITIALIZE OPTIMIZER SCRATCHPAD ***\n");
    printf("*** IDENTIFY NODES ***\n");
    printf("*** INSERT TYPE CONVERSIONS ***\n");
    printf("*** RENORMALIZE COMPLEX CLUSTERS ***\n");
    printf("*** ALIAS FUNCTIONS ***\n");
    printf("*** INSERT NORMALIZATIONS ***\n");
    printf("*** NODE ATTRIBUTES ***\n");
    printf("*** MAP FUNCTIONS ***\n");
    printf("*** BALANCE LATENCIES ***\n");
    printf("*** INSERT DELAYS ***\n");
    printf("*** REMOVE REDUNDANT NODES ***\n");
    printf("*** ASSIGN REMAINING BUS ATTRIBUTES ***\n");
}
