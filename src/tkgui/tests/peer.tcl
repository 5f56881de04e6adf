# A peer process: connects to the driver's server and answers its calls.
# Arguments: port, process name.
source [file join [file dirname [file normalize [info script]]] testlib.tcl]
package require kvoRPC
lassign $argv port name
kvo_RPCInit $name
proc peerClosed {ch} { exit 0 }
set c [kvo_MakeRPCClient -onclose peerClosed localhost $port]
after 60000 exit
vwait forever
