// Start-up cost of the message system: a whole program that starts Tcl,
// loads the catalogue and prints one message.  run_msg_startup.sh times it
// as a process against "echo exit | tclsh8.6".
#include "msg.h"

int main()
{
    msg_init(TOOL_HDNEW);
    msg_emit(34, 0, "/bench/library");
    return 0;
}
