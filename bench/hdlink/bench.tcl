# Round trips and payloads over loopback: kvo_RPC beside tcllib's comm
# (Debian package tcllib), with a floor measured in the same run: a plain
# Tcl event-loop socket ping-pong between the same two kinds of process.
# Each side runs in processes of its own (a driver and its peer), so that
# neither side's set-up (loaded packages, heap) slows the other.
#
#     ./build.sh && tclsh8.6 bench/hdlink/bench.tcl [build/lib] [calls]
#
# Small calls are timed one by one; the report gives p50 and p99.  Payloads
# (text of random numbers, 1 MB and 10 MB) go out as an argument and come
# back as a result, kvo_RPC with compression on (threshold 4096) and off.
set here [file dirname [file normalize [info script]]]
set tclsh [info nameofexecutable]

# ---- one side: "bench.tcl -side kvo|comm|floor libdir calls" ----

proc peer {args} {
    open "|[list $::tclsh [file join $::here peer.tcl] {*}$args] 2>@stderr" r
}

# Times the script once per call and prints "name p50 p99" in microseconds.
proc latency {name calls script} {
    for {set i 0} {$i < 500} {incr i} {
        uplevel 1 $script
    }
    set us {}
    for {set i 0} {$i < $calls} {incr i} {
        set t0 [clock microseconds]
        uplevel 1 $script
        lappend us [expr {[clock microseconds] - $t0}]
    }
    set us [lsort -integer $us]
    puts [list $name [lindex $us [expr {$calls / 2}]] [lindex $us [expr {$calls * 99 / 100}]]]
}

# Text of random numbers, which compresses about 2:1.
proc payload {bytes} {
    expr {srand(7)}
    set parts {}
    set n 0
    while {$n < $bytes} {
        set w [expr {int(rand() * 1000000)}]
        lappend parts $w
        incr n [expr {[string length $w] + 1}]
    }
    return [string range [join $parts] 0 $bytes-1]
}

# Median milliseconds of a payload transfer.
proc transfer {name reps script} {
    uplevel 1 $script
    set ms {}
    for {set i 0} {$i < $reps} {incr i} {
        set t0 [clock microseconds]
        uplevel 1 $script
        lappend ms [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    puts [list $name [lindex [lsort -real $ms] [expr {$reps / 2}]]]
}

proc payloads {send fetch store {setThreshold {}}} {
    foreach size {1000000 10000000} {
        set data [payload $size]
        set mb [expr {$size / 1000000}]
        set reps [expr {$size > 1000000 ? 3 : 7}]
        set modes [expr {$setThreshold eq "" ? {plain {}} : {zlib 4096 plain 2000000000}}]
        foreach {label threshold} $modes {
            if {$threshold ne ""} {
                {*}$setThreshold $threshold
            }
            transfer "send ${mb}MB $label" $reps [list {*}$send $data]
            {*}$store $data
            transfer "receive ${mb}MB $label" $reps $fetch
        }
    }
}

proc run_side {side libdir calls} {
    switch $side {
        kvo {
            lappend ::auto_path $libdir
            package require kvoRPC
            kvo_RPCInit benchdrv
            proc onConnect {ch} { set ::conn $ch }
            lassign [kvo_MakeRPCServer 0 onConnect] server port
            set p [peer kvo $port $libdir]
            vwait ::conn
            latency "small call" $calls {kvo_RPC $::conn expr 1+1}
            payloads [list kvo_RPC $::conn string length] [list kvo_RPC $::conn set ::back] \
                [list kvo_RPC $::conn set ::back] {apply {{t} {
                    kvo_RPCDebug clear compressionthreshold $t
                    kvo_RPC $::conn kvo_RPCDebug clear compressionthreshold $t
                }}}
            kvo_RPCClose $::conn
        }
        comm {
            package require comm
            set p [peer comm]
            set id [gets $p]
            latency "small call" $calls [list comm::comm send $id {expr 1+1}]
            # comm joins the words of a command as concat does: each is sent
            # as one list.
            payloads [list apply {{id data} {comm::comm send $id [list string length $data]}} $id] \
                [list comm::comm send $id {set ::back}] \
                [list apply {{id data} {comm::comm send $id [list set ::back $data]}} $id]
            comm::comm send -async $id exit
        }
        floor {
            # One line out, one line back, both sides in the event loop.
            set server [socket -server {apply {{s args} {set ::sock $s}}} -myaddr 127.0.0.1 0]
            set p [peer floor [lindex [fconfigure $server -sockname] 2]]
            vwait ::sock
            fconfigure $::sock -buffering full -translation binary
            fileevent $::sock readable {gets $::sock ::reply}
            latency "small call" $calls {
                puts $::sock ping
                flush $::sock
                vwait ::reply
            }
            close $::sock
        }
    }
    catch {close $p}
}

if {[lindex $argv 0] eq "-side"} {
    lassign $argv - side libdir calls
    run_side $side $libdir $calls
    exit 0
}

# ---- the driver of the whole run ----

set libdir [file normalize [expr {[llength $argv] ? [lindex $argv 0] : "$here/../../build/lib"}]]
set calls [expr {[llength $argv] > 1 ? [lindex $argv 1] : 10000}]
foreach side {floor kvo comm} {
    foreach line [split [string trim [exec $tclsh [info script] -side $side $libdir $calls]] \n] {
        set result($side,[lindex $line 0]) [lrange $line 1 end]
    }
}
lassign $result(floor,small call) f50 f99
lassign $result(kvo,small call) k50 k99
lassign $result(comm,small call) c50 c99
puts [format "small call, p50 / p99 (us): floor %s / %s, kvo_RPC %s / %s, comm %s / %s" \
          $f50 $f99 $k50 $k99 $c50 $c99]
puts [format "kvo_RPC p50 against the floor: %.2fx; comm against kvo_RPC: %.2fx" \
          [expr {double($k50) / $f50}] [expr {double($c50) / $k50}]]
foreach dir {send receive} {
    foreach mb {1 10} {
        set comm [lindex $result(comm,$dir ${mb}MB plain) 0]
        set zlib [lindex $result(kvo,$dir ${mb}MB zlib) 0]
        set plain [lindex $result(kvo,$dir ${mb}MB plain) 0]
        puts [format "%-7s %2d MB (ms): kvo_RPC zlib %7.1f, kvo_RPC plain %7.1f, comm %7.1f" \
                  $dir $mb $zlib $plain $comm]
    }
}
