# Peer of bench.tcl, in a process of its own.
#   kvo PORT LIBDIR   connect to the driver's RPC server and answer
#   comm              serve tcllib comm and print its port
#   floor PORT        connect to the driver's socket and answer each line
lassign $argv mode port libdir
after 600000 exit
switch $mode {
    comm {
        package require comm
        puts [comm::comm self]
        flush stdout
    }
    floor {
        set s [socket 127.0.0.1 $port]
        fconfigure $s -buffering full -translation binary
        fileevent $s readable {
            if {[gets $s line] < 0} {
                exit 0
            }
            puts $s pong
            flush $s
        }
    }
    kvo {
        lappend auto_path $libdir
        package require kvoRPC
        kvo_RPCInit benchpeer
        kvo_MakeRPCClient -onclose {exit 0;#} localhost $port
    }
}
vwait forever
