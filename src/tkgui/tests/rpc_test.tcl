# Two real processes: this driver serves on an ephemeral port and calls
# a peer (peer.tcl) that connected to it.
source [file join [file dirname [file normalize [info script]]] testlib.tcl]
use_tcltest $argv
package require kvoRPC
kvo_RPCInit driver

proc onConnect {ch} { set ::peer $ch }
proc onClose {ch} { set ::closed $ch }
lassign [kvo_MakeRPCServer 0 onConnect onClose] server port

proc startPeer {name} {
    set ::peer ""
    set p [open "|[list $::tclsh [file join $::here peer.tcl] $::port $name] 2>@stderr" r]
    fconfigure $p -blocking 0
    fileevent $p readable [list apply {{p} {read $p; if {[eof $p]} {close $p}}} $p]
    set ::peerPipe $p
    return [waitfor peer]
}
set peer [startPeer peer]

check "a call returns the remote result" {
    kvo_RPC $peer expr 6*7
} 42

check "a remote error gives the remote message" {
    list [catch {kvo_RPC $peer error boom} msg] $msg
} {1 boom}

checkre "errorInfo carries the remote errorInfo" {
    catch {kvo_RPC $peer error boom}
    set ::errorInfo
} "^boom\n    while executing\n\"error boom\".*invoked from within\n\"kvo_RPC \\\$peer error boom\""

check "the evaluating side clears errorInfo after the error" {
    catch {kvo_RPC $peer error boom}
    kvo_RPC $peer set ::errorInfo
} {}

check "a remote call back into the caller while it waits" {
    set ::drv 17
    kvo_RPC $peer eval {kvo_RPC $c set ::drv}
} 17

check "a third call on a waiting connection is refused" {
    list [catch {kvo_RPC $peer eval {kvo_RPC $c eval {kvo_RPC $::peer expr 1}}} msg] $msg
} {1 {This socket busy!}}

# The peer answers once it sees, by calling back, that the caller's flag
# was set while the caller waited, or after 10 s: a fixed remote delay
# would race the caller's timer on a loaded machine.
set waitForFlag {apply {{flag} {
    for {set i 0} {$i < 1000 && ![kvo_RPC $::c set $flag]} {incr i} {
        after 10
    }
}}}

check "timers keep firing while a call waits" {
    set ::tick 0
    after 20 {set ::tick 1}
    kvo_RPC $peer {*}$waitForFlag ::tick
    set ::tick
} 1

check "-timeout takes no value" {
    list [catch {kvo_RPC $peer -timeout 1000 puts hi} msg] $msg
} {1 {invalid command name "1000"The -timeout option is not yet implemented}}

# The two options only say, after the result, that they are not
# implemented, each time it is given, in the order given.
check "-timeout and -timeoutReturn say they are not implemented" {
    list [kvo_RPC $peer -timeout expr 1+2] \
         [kvo_RPC $peer -t -timeoutR expr 2+2] \
         [kvo_RPC $peer -timeoutReturn -events file -timeout expr 5] \
         [catch {kvo_RPC nosuch -timeout expr 1} msg] $msg
} [list "3The -timeout option is not yet implemented" \
        "4The -timeout option is not yet implementedThe -timeoutRetrun option is not yet implemented" \
        "5The -timeoutRetrun option is not yet implementedThe -timeout option is not yet implemented" \
        1 {can not find channel named "nosuch"The -timeout option is not yet implemented}]

check "-events file still answers" {
    kvo_RPC $peer -events {file} expr 1+2
} 3

check "large payloads both ways" {
    list [string length [kvo_RPC $peer string repeat xy 100000]] \
         [kvo_RPC $peer string length [string repeat z 300000]]
} {200000 300000}

proc done {args} { set ::done $args }
proc oops {args} { set ::oops [list $args $::errorInfo] }

# CPU seconds this process has used (user and system).
proc cpuSeconds {} {
    lassign [lrange [split [readfile /proc/self/stat]] 13 14] user system
    expr {($user + $system) / 100.0}
}

# A wait that leaves out file events, or asks not to wait, still reads the
# answer from its own connection, and sleeps while it waits.
foreach kinds {IDLE window timer {file nowait}} {
    check "-events {$kinds}: the answer is read and the wait does not spin" {
        set cpu [cpuSeconds]
        set r [kvo_RPC $peer -events $kinds eval {after 400; expr 2+3}]
        list $r [expr {[cpuSeconds] - $cpu < 0.2 ? "idle" : "spinning"}]
    } {5 idle}
}

check "-events IDLE serves idle callbacks, -events timer timers" {
    set ::idle 0
    set ::tick 0
    after idle {set ::idle 1}
    kvo_RPC $peer -events IDLE {*}$waitForFlag ::idle
    after 20 {set ::tick 1}
    kvo_RPC $peer -events timer {*}$waitForFlag ::tick
    list $::idle $::tick
} {1 1}

# The frame cap: the serving side refuses to send a result above its own
# cap and answers an error; a caller with a smaller cap than its peer
# refuses the frame and says why.
set mainPeer $peer
set env(KVO_RPCMaxFrame) 100000
set capPeer [startPeer cappeer]
unset env(KVO_RPCMaxFrame)
check "a result above the serving side's cap becomes an error that names the cap" {
    set r [list [catch {kvo_RPC $capPeer string repeat x 200000} msg] $msg]
    lappend r [string length [kvo_RPC $capPeer string repeat x 99000]]
} {1 {RPC result too large for the frame cap: 200000 bytes, the cap (KVO_RPCMaxFrame) is 100000 bytes} 99000}

set bigPeer [startPeer bigpeer]
check "a result above the caller's cap fails the call with the cap's name" {
    set env(KVO_RPCMaxFrame) 100000
    kvo_RPCInit driver
    set r [list [catch {kvo_RPC $bigPeer string repeat x 200000} msg] $msg]
    set env(KVO_RPCMaxFrame) 67108864
    kvo_RPCInit driver
    unset env(KVO_RPCMaxFrame)
    lappend r [catch {kvo_RPC $bigPeer expr 1}]
} {1 {RPC result too large for the frame cap: 200000 bytes, the cap (KVO_RPCMaxFrame) is 100000 bytes} 1}
set peer $mainPeer

check "kvo_RDO with a callback" {
    kvo_RDO $peer -callback done set x 5
    list [waitfor done] [kvo_RPC $peer set x]
} {5 5}

check "a callback of several words" {
    kvo_RDO $peer -callback {done extra} expr 2*3
    waitfor done
} {extra 6}

check "kvo_RDO with an error callback" {
    kvo_RDO $peer -callback done -onerror oops error boom
    lassign [waitfor oops] args info
    list $args [lindex $info 1] [string match "boom\n    while executing*" [lindex $info 0]]
} {boom {error boom} 1}

check "with both callbacks a success calls the callback" {
    kvo_RDO $peer -callback done -onerror oops expr 1+1
    waitfor done
} 2

check "an error callback alone" {
    kvo_RDO $peer -onerror oops error bad
    lindex [waitfor oops] 0
} bad

check "an asynchronous request sees rpcFile and puts it back" {
    kvo_RPC $peer set ::rpcFile before
    kvo_RDO $peer -callback done set ::rpcFile
    list [expr {[waitfor done] eq [kvo_RPC $peer set c]}] [kvo_RPC $peer set ::rpcFile]
} {1 before}

check "a callback cannot add commands of its own" {
    kvo_RDO $peer -callback {done; set ::pwned 1} expr 1
    kvo_RPC $peer expr 0
    update
    list [info exists ::pwned] [kvo_RPC $peer info exists ::pwned]
} {0 0}

check "a callback that is not a list is refused" {
    list [catch {kvo_RDO $peer -callback "done \{" expr 1} msg] $msg
} {1 {unmatched open brace in list}}

set traceFile [tempname trace]
check "the trace file shows frames written and read" {
    kvo_RPCDebug file $traceFile read write status result
    kvo_RPC $peer expr 1
    kvo_RPCDebug clear close
    set lines [split [string trimright [readfile $traceFile] \n] \n]
    file delete $traceFile
    set ok {}
    lappend ok [regexp "^write\\(driver,$peer\\): <e \\d{8} \\d+ {expr 1}>\$" [lindex $lines 0]]
    lappend ok [regexp "^read\\(driver,$peer\\): <r \\d{8} \\d+ 1>\$" [lindex $lines 1]]
    lappend ok [regexp {^reponse\(driver\): "1"$} [lindex $lines 2]]
    list $ok [llength $lines]
} {{1 1 1} 3}

check "peer exit ends a waiting call with RPC Closed" {
    set ::closed ""
    set r [list [catch {kvo_RPC $peer exit} msg] $msg]
    lappend r [expr {$::closed eq $peer}]
    lappend r [catch {kvo_RPCClose $peer}]
} {1 {RPC Closed} 1 1}

set peer [startPeer peer2]
check "closing the channel from a script retires the connection once" {
    set ::closed ""
    close $peer
    list [expr {$::closed eq $peer}] [catch {kvo_RPCClose $peer} msg] $msg
} [list 1 1 "kvo_RPCClose: Bad channel $peer"]

set peer [startPeer peer3]
check "a request that closes its own channel" {
    set ::closed ""
    kvo_RDO $peer eval {kvo_RDO $rpcFile eval {close $rpcFile}}
    expr {[waitfor closed] eq $peer}
} 1

set peer [startPeer peer4]
check "kvo_RPCClose ends the connection and the peer sees it" {
    set ::closed ""
    kvo_RPCClose $peer
    list [expr {$::closed eq $peer}] [catch {kvo_RPC $peer expr 1} msg]
} {1 1}

set peer [startPeer peer5]
check "a failed request write leaves the connection callable" {
    # The peer exits; its pipe is read without the event loop, so the
    # connection has not yet seen the end of file when the driver writes.
    fileevent $::peerPipe readable {}
    fconfigure $::peerPipe -blocking 1
    kvo_RDO $peer exit
    read $::peerPipe
    close $::peerPipe
    kvo_RDO $peer expr 1
    after 100
    set r [catch {kvo_RPC $peer expr 1} msg]
    lappend r [string match "error writing*" $msg]
    lappend r [catch {kvo_RPC $peer expr 1} msg] [expr {$msg ne "This socket busy!"}]
} {1 1 1 1}

finish
