# Round-trip time of small synchronous calls over loopback, kvo_RPC side
# by side with tcllib comm, and payload throughput with and without
# compression.  Run with a build without sanitizers:
#     ./build.sh && tclsh8.6 bench/hdlink/bench.tcl [build/lib]
set here [file dirname [file normalize [info script]]]
set libdir [file normalize [expr {[llength $argv] ? [lindex $argv 0] : "$here/../../build/lib"}]]
lappend auto_path $libdir
package require kvoRPC
package require comm
set tclsh [info nameofexecutable]
set calls 10000

proc peer {args} {
    set p [open "|[list $::tclsh [file join $::here peer.tcl] {*}$args] 2>@stderr" r]
    return $p
}

kvo_RPCInit benchdrv
proc onConnect {ch} { set ::conn $ch }
lassign [kvo_MakeRPCServer 0 onConnect] server port
set kvoPeer [peer kvo $port $libdir]
vwait ::conn

set commPeer [peer comm]
set commId [gets $commPeer]

proc perCall {us n} { format "%.1f us/call" [expr {double($us) / $n}] }

# Warm both up, then time the same small call.
for {set i 0} {$i < 200} {incr i} {
    kvo_RPC $conn expr 1+1
    comm::comm send $commId {expr 1+1}
}
set kvoUs [lindex [time {kvo_RPC $conn expr 1+1} $calls] 0]
set commUs [lindex [time {comm::comm send $commId {expr 1+1}} $calls] 0]
puts [format "small calls (%d): kvo_RPC %s, comm %s, kvo_RPC %.2fx faster" $calls \
          [perCall $kvoUs 1] [perCall $commUs 1] [expr {$commUs / $kvoUs}]]

# Payloads: text of random numbers, which compresses about 2:1.  Both
# sides get the same threshold ("uncompressed" sets it above the size).
proc payload {bytes} {
    set parts {}
    set n 0
    while {$n < $bytes} {
        set w [expr {int(rand() * 1000000)}]
        lappend parts $w
        incr n [expr {[string length $w] + 1}]
    }
    return [string range [join $parts] 0 $bytes-1]
}
foreach size {1000000 10000000} {
    set data [payload $size]
    foreach {label threshold} {compressed 4096 uncompressed 2000000000} {
        kvo_RPCDebug clear compressionthreshold $threshold
        kvo_RPC $conn kvo_RPCDebug clear compressionthreshold $threshold
        set reps [expr {$size > 1000000 ? 3 : 10}]
        # Out: the payload goes as an argument; back: a payload as result.
        set upUs [lindex [time {kvo_RPC $conn string length $data} $reps] 0]
        kvo_RPC $conn set ::back [string range $data 0 end]
        set downUs [lindex [time {kvo_RPC $conn set ::back} $reps] 0]
        puts [format "%2d MB %-12s send %7.1f MB/s, receive %7.1f MB/s" \
                  [expr {$size / 1000000}] $label \
                  [expr {$size / $upUs}] [expr {$size / $downUs}]]
    }
}
kvo_RPCClose $conn
comm::comm send -async $commId exit
close $commPeer
catch {close $kvoPeer}
