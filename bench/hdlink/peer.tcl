# Peer of bench.tcl.  "kvo PORT LIBDIR": connect to the driver's
# RPC server and answer.  "comm": serve tcllib comm and print its port.
lassign $argv mode port libdir
after 600000 exit
if {$mode eq "comm"} {
    package require comm
    puts [comm::comm self]
    flush stdout
    vwait forever
}
lappend auto_path $libdir
package require kvoRPC
kvo_RPCInit benchpeer
kvo_MakeRPCClient -onclose {exit 0;#} localhost $port
vwait forever
