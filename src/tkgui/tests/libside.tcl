# The library side of the wire tests: serves RPC on an ephemeral port and
# runs the scripts that the driver writes to its standard input, one a
# line, answering "=> {code result}".  Its standard error goes to the
# driver too, so the driver sees the extension's error lines.
source [file join [file dirname [file normalize [info script]]] testlib.tcl]
package require kvoRPC
kvo_RPCInit lib
proc onConnect {ch} { set ::conn $ch; puts "conn $ch" }
proc onClose {ch} { puts "closed $ch" }
lassign [kvo_MakeRPCServer 0 onConnect onClose] server port
fconfigure stdout -buffering line
puts "port $port"
proc command {} {
    if {[gets stdin line] < 0} {
        exit 0
    }
    set code [catch {uplevel #0 $line} result]
    puts [list => $code $result]
}
fileevent stdin readable command
after 60000 exit
vwait forever
